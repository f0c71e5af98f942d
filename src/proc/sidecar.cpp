/*
 * Locates helper programs on disk from the path of the running executable. That path comes from a
 * /proc link and is turned into an ordered list of candidates, which the resolver walks until one
 * entry fits. An unknown executable path gives an empty list, so the resolver then returns the
 * fallback. The list holds guesses; whether a program is there is checked only during the walk.
 */
#include "proc/sidecar.h"

#include <system_error>

namespace brivel::proc {
namespace fs = std::filesystem;

std::optional<fs::path> current_executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::vector<fs::path> sidecar_candidates_for(const std::optional<fs::path>& exe, const std::string& name) {
  std::vector<fs::path> out;
  // The root path is its own parent, so the comparison with the parent catches it.
  if (!exe || !exe->has_parent_path() || exe->parent_path() == *exe) return out;
  const fs::path dir = exe->parent_path();
  const std::string with_triple = name + "-" + kTargetTriple;
  out.push_back(dir / name);
  out.push_back(dir / with_triple);
  // Two levels above the executable's folder: only when that folder really exists above.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::path parent = dir.parent_path();
    if (parent.has_parent_path() && parent.parent_path() != parent) {
      // For /w/target/debug/app the executable's folder is /w/target/debug and the root is /w, so
      // /w/binaries is searched.
      fs::path root = parent.parent_path();
      std::error_code ec;
      if (fs::is_directory(root, ec)) {
        out.push_back(root / "binaries" / name);
        out.push_back(root / "binaries" / with_triple);
      }
    }
  }
  return out;
}

std::vector<fs::path> sidecar_candidates(const std::string& name) {
  return sidecar_candidates_for(current_executable_path(), name);
}

std::string resolve_sidecar(const std::string& name, const std::string& fallback) {
  return resolve_sidecar_for(current_executable_path(), name, fallback);
}

std::string resolve_sidecar_for(const std::optional<fs::path>& exe, const std::string& name,
                                const std::string& fallback) {
  for (const auto& candidate : sidecar_candidates_for(exe, name)) {
    std::error_code ec;
    auto st = fs::status(candidate, ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) continue;
    return candidate.string();
  }
  return fallback;
}

}  // namespace brivel::proc
