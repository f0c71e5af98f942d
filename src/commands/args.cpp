/*
 * Reads typed arguments out of a command's JSON payload. Each public reader refuses a missing
 * payload, looks the key up with find, then checks the type before converting, with no coercion:
 * the string "5" is not a number. Required readers answer an absent key with an error and optional
 * ones with an empty value, but a wrong type is an error for both.
 */
#include "commands/args.h"

#include <limits>

namespace brivel::commands {

namespace {
const char* kind_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "字符串";
    case nlohmann::json::value_t::boolean: return "布尔值";
    case nlohmann::json::value_t::number_float: return "小数";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "整数";
    case nlohmann::json::value_t::array: return "数组";
    case nlohmann::json::value_t::object: return "对象";
    default: return "其他值";
  }
}
}  // namespace

// The unsigned test comes first because is_number_integer is true for unsigned values too, and one
// above the int64_t range would come out wrong if read as signed. 4294967295 passes, 4294967296
// and -1 do not, and a float such as 5.0 is refused although it is whole.
bool is_u32(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max();
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    return i >= 0 && i <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
  }
  return false;
}

ArgReader::ArgReader(std::string command, const std::optional<nlohmann::json>& payload)
    : command_(std::move(command)), payload_(payload) {}

Error ArgReader::error(const char* key, const std::string& reason) const {
  return err("命令 " + command_ + " 的参数 " + key + " 无效: " + reason);
}

// An explicit null counts as absent, and so does every key when the payload is not an object. The
// pointer leads into payload_ and is good only as long as that value lives unchanged.
const nlohmann::json* ArgReader::find(const char* key) const {
  if (!payload_ || !payload_->is_object()) return nullptr;
  auto it = payload_->find(key);
  if (it == payload_->end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> ArgReader::text(const char* key) const {
  if (!payload_) return error(key, "请求体不是 JSON");
  const auto* v = find(key);
  if (!v) return error(key, "缺少该参数");
  if (!v->is_string()) return error(key, std::string("需要字符串，收到") + kind_of(*v));
  return v->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::opt_text(const char* key) const {
  if (!payload_) return error(key, "请求体不是 JSON");
  const auto* v = find(key);
  // Absence is a success here: the Result holds an empty optional, not an error.
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return error(key, std::string("需要字符串，收到") + kind_of(*v));
  return std::optional<std::string>(v->get<std::string>());
}

Result<uint32_t> ArgReader::read_u32(const char* key, const nlohmann::json& v) const {
  if (!is_u32(v)) {
    // An integer that fails can only be out of range, so -1 gets the range message while 1.5 or
    // "7" is told its type.
    if (v.is_number_integer() || v.is_number_unsigned()) return error(key, "需要 0 到 4294967295 之间的整数");
    return error(key, std::string("需要无符号整数，收到") + kind_of(v));
  }
  // is_u32 has already bounded the value, so the narrowing loses nothing.
  return static_cast<uint32_t>(v.get<uint64_t>());
}

Result<uint32_t> ArgReader::u32(const char* key) const {
  if (!payload_) return error(key, "请求体不是 JSON");
  const auto* v = find(key);
  if (!v) return error(key, "缺少该参数");
  return read_u32(key, *v);
}

Result<std::optional<uint32_t>> ArgReader::opt_u32(const char* key) const {
  if (!payload_) return error(key, "请求体不是 JSON");
  const auto* v = find(key);
  if (!v) return std::optional<uint32_t>();
  BRIVEL_TRY_ASSIGN(auto r, read_u32(key, *v));
  return std::optional<uint32_t>(r);
}

Result<bool> ArgReader::boolean(const char* key) const {
  if (!payload_) return error(key, "请求体不是 JSON");
  const auto* v = find(key);
  if (!v) return error(key, "缺少该参数");
  if (!v->is_boolean()) return error(key, std::string("需要布尔值，收到") + kind_of(*v));
  return v->get<bool>();
}

Result<std::optional<bool>> ArgReader::opt_bool(const char* key) const {
  if (!payload_) return error(key, "请求体不是 JSON");
  const auto* v = find(key);
  if (!v) return std::optional<bool>();
  if (!v->is_boolean()) return error(key, std::string("需要布尔值，收到") + kind_of(*v));
  return std::optional<bool>(v->get<bool>());
}

// Takes either an object or an array in the order of names, so [10, 20, 640, 360] equals x 10, y
// 20, width 640, height 360. Only the integer range is checked: a width of 0 passes.
Result<std::optional<CropArg>> ArgReader::opt_crop(const char* key) const {
  if (!payload_) return error(key, "请求体不是 JSON");
  const auto* v = find(key);
  if (!v) return std::optional<CropArg>();
  uint32_t parts[4];
  static const char* const names[4] = {"x", "y", "width", "height"};
  if (v->is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = v->find(names[i]);
      // Fields are looked up directly, not through find, so a null field is present and fails the
      // integer test below. Further fields in the object are ignored.
      if (it == v->end()) return error(key, std::string("缺少字段 ") + names[i]);
      if (!is_u32(*it)) return error(key, std::string("字段 ") + names[i] + " 需要无符号整数");
      parts[i] = static_cast<uint32_t>(it->get<uint64_t>());
    }
  } else if (v->is_array()) {
    // An array must match in length exactly, since its elements are told apart by position alone.
    if (v->size() != 4) return error(key, "数组需要恰好 4 个元素");
    for (size_t i = 0; i < 4; ++i) {
      if (!is_u32((*v)[i])) return error(key, std::string("字段 ") + names[i] + " 需要无符号整数");
      parts[i] = static_cast<uint32_t>((*v)[i].get<uint64_t>());
    }
  } else {
    return error(key, std::string("需要对象或数组，收到") + kind_of(*v));
  }
  return std::optional<CropArg>(CropArg{parts[0], parts[1], parts[2], parts[3]});
}

}  // namespace brivel::commands
