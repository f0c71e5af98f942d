#pragma once
// Reading a command's page arguments by key, with the argument kinds of the command
// interface. A payload that is not a JSON object makes every key absent; a raw binary
// payload makes every page argument fail.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace brivel::commands {

struct CropArg {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

class ArgReader {
 public:
  // `payload` nullopt: the call carried raw bytes, not JSON.
  ArgReader(std::string command, const std::optional<nlohmann::json>& payload);

  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> opt_text(const char* key) const;
  Result<uint32_t> u32(const char* key) const;
  Result<std::optional<uint32_t>> opt_u32(const char* key) const;
  Result<bool> boolean(const char* key) const;
  Result<std::optional<bool>> opt_bool(const char* key) const;
  // An object {x, y, width, height} of u32, or an array of exactly four u32.
  Result<std::optional<CropArg>> opt_crop(const char* key) const;

 private:
  // nullptr: absent or null.
  const nlohmann::json* find(const char* key) const;
  Error error(const char* key, const std::string& reason) const;
  Result<uint32_t> read_u32(const char* key, const nlohmann::json& v) const;

  std::string command_;
  const std::optional<nlohmann::json>& payload_;
};

// True for a JSON integer from 0 to 4,294,967,295 written without fraction or exponent.
bool is_u32(const nlohmann::json& v);

}  // namespace brivel::commands
