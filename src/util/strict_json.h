#pragma once
// A strict JSON reader on nlohmann-json for files other programs must not be able to bend:
// a key twice in one object, nesting deeper than 128 levels and a byte-order mark are
// refused, and typed reading refuses null, out-of-range integers and fractions where an
// integer belongs. Every error is one text, ending in " at line L column C" (both from 1,
// the column counted in bytes) where reading stopped.
//
// Reading is two steps: `parse` builds a tree of `Value`s that keeps the members' document
// order and each value's place in the text, then a typed reader walks it. The first error
// in document order wins, whether it is a syntax error or a typed one, as if the text had
// been read in one stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace brivel::strict_json {

inline constexpr size_t kMaxDepth = 128;

enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

struct Value;
using Member = std::pair<std::string, Value>;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t unsigned_value = 0;  // Unsigned
  int64_t negative_value = 0;   // Negative (always below zero)
  double float_value = 0;       // Float
  std::string text;             // String: the decoded text
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in document order (never a key twice)
  size_t begin = 0;             // byte offset of the first byte (containers) or the last byte (scalars)
  size_t end = 0;               // byte offset of the last byte
  bool complete = true;         // false for a container the text broke off inside
};

// Where reading stopped and why. `offset` is a byte offset into the text; kIncomplete marks
// a typed reader that ran into the part of the tree a syntax error cut off.
struct ReadError {
  static constexpr size_t kIncomplete = static_cast<size_t>(-1);
  std::string message;
  size_t offset = 0;
};
using MaybeError = std::optional<ReadError>;

struct ParseOutcome {
  std::optional<Value> root;  // absent only when the text holds no value at all
  MaybeError error;           // the first syntax, duplicate-key or depth error
};

// Builds the tree; on an error the tree holds what was read before it.
ParseOutcome parse(std::string_view text);

// " at line L column C" appended to the message.
std::string format_error(std::string_view text, const ReadError& e);
std::pair<size_t, size_t> line_column(std::string_view text, size_t offset);

// A typed reader of one value: fills its output or gives the error.
template <class T>
using ReadFn = std::function<MaybeError(const Value&, T&)>;

// Parses `text` and reads it with `read`; the earlier of the two errors wins.
template <class T>
Result<T> read_document(std::string_view text, const ReadFn<T>& read) {
  ParseOutcome outcome = parse(text);
  T out{};
  MaybeError typed;
  if (outcome.root) typed = read(*outcome.root, out);
  if (typed && (!outcome.error || typed->offset < outcome.error->offset)) return err(format_error(text, *typed));
  if (outcome.error) return err(format_error(text, *outcome.error));
  return out;
}

// The whole text as a tree, or the error text.
Result<Value> parse_value(std::string_view text);

// A value that is already parsed (a command's arguments) in the same tree form, without
// places in a text; errors read from it carry offset 0 and are shown without a position.
Value from_json(const nlohmann::json& j);

// What was found, for "invalid type: {found}, expected {what}":
// null, boolean `true`, integer `5`, floating point `1.5`, string "a", sequence, map.
std::string describe(const Value& v);
ReadError invalid_type(const Value& v, std::string_view expected);
ReadError invalid_value(const Value& v, std::string_view expected);

// Scalar readers. Expectations in messages: u32, u64, f64, a string, a boolean.
MaybeError read_u32(const Value& v, uint32_t& out);
MaybeError read_u64(const Value& v, uint64_t& out);
MaybeError read_f64(const Value& v, double& out);  // any number, integers included
MaybeError read_string(const Value& v, std::string& out);
MaybeError read_bool(const Value& v, bool& out);

// One field of a record. Required fields come first; an optional field that is absent keeps
// the value its output already has.
struct Field {
  std::string_view name;
  bool required = true;
  std::function<MaybeError(const Value&)> read;
};

// Reads a record from an object (keys matched exactly, unknown keys ignored, the first
// absent required field "missing field `name`" when the object ends) or from an array
// (values in field order; fewer than the required ones "invalid length N, expected
// {name} with {fields} elements"; more than all fields "trailing characters").
// Anything else is "invalid type: ..., expected {name}". `name` is e.g. "struct CropRect".
MaybeError read_record(const Value& v, std::string_view name, const std::vector<Field>& fields);

// A reader of a list whose items are read by `item` in order.
MaybeError read_list(const Value& v, std::string_view expected, const std::function<MaybeError(const Value&)>& item);

}  // namespace brivel::strict_json
