#include "recorder/finalize/project_folder.h"

#include <chrono>
#include <ctime>
#include <random>
#include <system_error>

namespace brivel::recorder {

std::string random_hex_suffix() {
  thread_local std::mt19937 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(6, '0');
  for (char& c : s) c = kDigits[rng() & 0xFu];
  return s;
}

std::string local_date_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return std::string(buf, n);
}

int64_t unix_seconds_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<int64_t>(s);
}

Result<ProjectFolder> create_project_folder(const std::filesystem::path& root, const ProjectFolderNaming& naming) {
  for (int attempt = 1; attempt <= 5; ++attempt) {
    std::string name = naming.date() + "-" + naming.suffix();
    std::error_code ec;
    // create_directory answers false for a folder that already exists: that name is taken.
    if (std::filesystem::create_directory(root / name, ec) && !ec) return ProjectFolder{name, root / name};
  }
  std::string name = "project-" + std::to_string(naming.unix_seconds());
  std::filesystem::path path = root / name;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // Made here and now, like the dated ones: a "project-" folder left from the same second
  // holds another recording, which this one would overwrite.
  if (std::filesystem::create_directory(path, ec) && !ec) return ProjectFolder{name, path};
  // Checked: an encoder writing into a folder that is not there would exit at once.
  if (!ec && std::filesystem::is_directory(path))
    return Error::project("项目文件夹已存在，不会覆盖 " + path.string());
  return Error::project("无法创建项目文件夹 " + path.string() + ": " +
                        (ec ? ec.message() : std::string("不是文件夹")));
}

}  // namespace brivel::recorder
