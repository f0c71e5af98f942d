/*
 * Renders the caption list as JSON twice over, as hand-built text for the disk and as a PageJson
 * value for use in memory. The text goes to a temporary file in the target folder and takes the
 * final name only after the whole write and the close have succeeded, so a failure on the way
 * leaves an existing captions.json as it was.
 */
#include "captions/captions_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "proc/process.h"
#include "util/error.h"
#include "util/number_format.h"
#include "util/unique_fd.h"

namespace brivel::captions {
namespace fs = std::filesystem;

std::string captions_pretty_json(const std::vector<Caption>& captions) {
  if (captions.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < captions.size(); ++i) {
    const Caption& c = captions[i];
    out += "  {\n";
    out += "    \"start\": " + format_json_float(c.start) + ",\n";
    out += "    \"end\": " + format_json_float(c.end) + ",\n";
    // The replace handler writes U+FFFD for malformed UTF-8, where the default handler would
    // throw.
    out += "    \"text\": " + nlohmann::json(c.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
    out += i + 1 < captions.size() ? "  },\n" : "  }\n";
  }
  out += "]";
  return out;
}

PageJson captions_to_json(const std::vector<Caption>& captions) {
  PageJson list = PageJson::array();
  for (const Caption& c : captions) list.push_back({{"start", c.start}, {"end", c.end}, {"text", c.text}});
  return list;
}

Status write_captions_json(const fs::path& folder, const std::vector<Caption>& captions) {
  const std::string bytes = captions_pretty_json(captions);
  const fs::path tmp = folder / "captions.json.tmp";
  {
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return err("写 captions.json 失败: " + std::string(std::strerror(errno)));
    if (auto w = proc::write_all(fd.get(), bytes.data(), bytes.size()); !w)
      return err("写 captions.json 失败: " + w.error());
    // Closed by hand because close can report a delayed write error, which must stop the rename.
    if (::close(fd.release()) != 0) return err("写 captions.json 失败: " + std::string(std::strerror(errno)));
  }
  std::error_code ec;
  fs::rename(tmp, folder / "captions.json", ec);
  if (ec) return wrap_io_error(ec.message());
  return {};
}

}  // namespace brivel::captions
