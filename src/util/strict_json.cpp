/*
 * Turns JSON text into a tree of values with byte offsets, and reads typed fields out of such a
 * tree. parse runs nlohmann's event parser over an iterator that counts the bytes consumed;
 * TreeBuilder uses that counter to place values, refuses duplicate keys and deep nesting, and
 * rewords syntax errors. The typed readers then walk the tree and return the first mismatch they
 * meet, with its offset. format_error turns such an offset into a line and column.
 */
#include "util/strict_json.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <unordered_set>

#include "util/number_format.h"

namespace brivel::strict_json {
namespace {

// An iterator over the text that records how far nlohmann's lexer has read, so every event
// of the parse knows its place.
class TrackedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackedIterator() = default;
  // Copies share the counter behind `read`, so the count is right only while a single copy is
  // advanced over the text; the end iterator carries the same pointer but is only compared.
  TrackedIterator(const char* p, size_t* read) : p_(p), read_(read) {}
  reference operator*() const { return *p_; }
  TrackedIterator& operator++() {
    ++p_;
    ++*read_;
    return *this;
  }
  TrackedIterator operator++(int) {
    TrackedIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackedIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackedIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  size_t* read_ = nullptr;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

using Json = nlohmann::json;

// Builds the tree from nlohmann's events and adds the checks it lacks.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  TreeBuilder(std::string_view text, const size_t* read) : text_(text), read_(read) {}

  bool null() override { return scalar(Value{}); }
  bool boolean(bool b) override {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return scalar(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    Value v;
    if (n < 0) {
      v.kind = Kind::Negative;
      v.negative_value = n;
    } else {
      v.kind = Kind::Unsigned;
      v.unsigned_value = static_cast<uint64_t>(n);
    }
    return number(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Value v;
    v.kind = Kind::Unsigned;
    v.unsigned_value = n;
    return number(std::move(v));
  }
  bool number_float(number_float_t f, const string_t&) override {
    Value v;
    v.kind = Kind::Float;
    v.float_value = f;
    return number(std::move(v));
  }
  bool string(string_t& s) override {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return scalar(std::move(v));
  }
  bool binary(binary_t&) override { return false; }  // never produced by the JSON lexer

  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  // Runs when the lexer has just read the key's closing quote, so a duplicate is reported at that
  // byte. The set of the innermost open object takes a copy of the key; the key itself waits in
  // pending_key_ until its value arrives in insert.
  bool key(string_t& k) override {
    size_t at = last_read();
    if (!keys_.back().insert(k).second) {
      error_ = ReadError{"duplicate field `" + k + "`", at};
      return false;
    }
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // nlohmann counts positions from 1 and also counts the end of input, so an error there gives
    // an offset equal to text_.size(), which syntax_message takes as EOF.
    size_t at = position == 0 ? 0 : position - 1;
    error_ = ReadError{syntax_message(at, ex), std::min(at, text_.size())};
    return false;
  }

  std::optional<Value>& root() { return root_; }
  MaybeError& error() { return error_; }

 private:
  // The offset of the byte the lexer read last.
  size_t last_read() const { return *read_ == 0 ? 0 : *read_ - 1; }

  bool number(Value v) {
    // A number ends only when the lexer has seen the byte after it (unless the text ends).
    size_t at = last_read();
    // In [12,3] the event for 12 comes after the comma at offset 3 was read; that is no digit, so
    // the place steps back to 2. When the text is just 12, the last byte read is the digit at
    // offset 1 and the place stays.
    if (at > 0 && !is_digit(text_[at])) --at;
    v.begin = v.end = at;
    return place(std::move(v));
  }
  bool scalar(Value v) {
    v.begin = v.end = last_read();
    return place(std::move(v));
  }

  // Puts a value into the open container (or makes it the root); gives where it landed.
  Value* insert(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &*root_;
    }
    // The returned pointer stays valid while its container is open: new elements go only into the
    // top of the stack, so the vector that holds an open container does not grow until that
    // container is closed.
    Value& parent = *stack_.back();
    if (parent.kind == Kind::Array) {
      parent.items.push_back(std::move(v));
      return &parent.items.back();
    }
    parent.members.emplace_back(std::move(pending_key_), std::move(v));
    return &parent.members.back().second;
  }
  bool place(Value v) {
    insert(std::move(v));
    return true;
  }

  // The container enters its parent before its contents are read, so a later syntax error still
  // leaves the part read so far in the tree. With kMaxDepth at 128, the 128th level opens and the
  // 129th is refused.
  bool open(Kind kind) {
    size_t at = last_read();
    if (stack_.size() >= kMaxDepth) {
      error_ = ReadError{"recursion limit exceeded", at};
      return false;
    }
    Value v;
    v.kind = kind;
    v.begin = at;
    v.complete = false;
    stack_.push_back(insert(std::move(v)));
    // Arrays get a set too, though they have no keys, so keys_ and stack_ keep the same depth and
    // close can pop both.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    Value& v = *stack_.back();
    v.end = last_read();
    v.complete = true;
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  // Picks the message by searching nlohmann's exception text, so it depends on that wording. Order
  // matters: the end of the text is handled before text_[at] is read, which would be out of range
  // there, and the narrower "invalid string" cases come before the general one.
  std::string syntax_message(size_t at, const nlohmann::detail::exception& ex) const {
    std::string_view what = ex.what();
    if (ex.id == 406) return "number out of range";
    if (at >= text_.size()) {
      if (contains(what, "missing closing quote")) return "EOF while parsing a string";
      if (contains(what, "; expected '}'") || contains(what, "; expected ':'") ||
          contains(what, "; expected string literal"))
        return "EOF while parsing an object";
      if (contains(what, "; expected ']'")) return "EOF while parsing a list";
      return "EOF while parsing a value";
    }
    if (contains(what, "; expected end of input")) return "trailing characters";
    if (contains(what, "invalid string: control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (contains(what, "invalid string: ill-formed UTF-8")) return "invalid unicode code point";
    if (contains(what, "invalid string")) return "invalid escape";
    if (contains(what, "invalid number")) return "invalid number";
    if (contains(what, "invalid literal")) {
      // "tru" or "nul" is a misspelt literal; anything else is no value at all.
      size_t start = at;
      while (start > 0 && is_letter(text_[start - 1])) --start;
      char first = text_[start];
      return (first == 't' || first == 'f' || first == 'n') ? "expected ident" : "expected value";
    }
    char here = text_[at];
    // For [1,] the error is at offset 3, the bracket; the search back over white space from offset
    // 2 finds the comma.
    if (here == ']' || here == '}') {
      size_t prev = text_.find_last_not_of(" \t\r\n", at == 0 ? 0 : at - 1);
      if (at > 0 && prev != std::string_view::npos && text_[prev] == ',') return "trailing comma";
    }
    if (contains(what, "; expected ':'")) return "expected `:`";
    if (contains(what, "; expected '}'")) return "expected `,` or `}`";
    if (contains(what, "; expected ']'")) return "expected `,` or `]`";
    if (contains(what, "; expected string literal")) return "key must be a string";
    return "expected value";
  }

  std::string_view text_;
  const size_t* read_;
  std::optional<Value> root_;
  std::vector<Value*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
  MaybeError error_;
};

// The replace handler turns invalid UTF-8 into U+FFFD; nlohmann's default would throw while an
// error message is being built.
std::string quoted(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

ReadError at_end(const Value& v, std::string message) { return ReadError{std::move(message), v.end}; }

// A typed error in a container the text broke off in never beats the syntax error.
ReadError incomplete() { return ReadError{"", ReadError::kIncomplete}; }

}  // namespace

ParseOutcome parse(std::string_view text) {
  ParseOutcome out;
  // nlohmann skips a byte-order mark; as JSON text it is not white space and no value.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    out.error = ReadError{"expected value", 0};
    return out;
  }
  size_t read = 0;
  TreeBuilder builder(text, &read);
  TrackedIterator first(text.data(), &read);
  TrackedIterator last(text.data() + text.size(), &read);
  // The last two arguments demand that the whole text is used and refuse comments. The result is
  // not looked at, since the builder has recorded the error when a parse stops early.
  Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  out.root = std::move(builder.root());
  out.error = std::move(builder.error());
  return out;
}

std::pair<size_t, size_t> line_column(std::string_view text, size_t offset) {
  if (text.empty()) return {1, 0};
  offset = std::min(offset, text.size() - 1);
  size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  size_t newline = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return {line, offset - line_start + 1};
}

std::string format_error(std::string_view text, const ReadError& e) {
  auto [line, column] = line_column(text, e.offset);
  return e.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<Value> parse_value(std::string_view text) {
  ParseOutcome outcome = parse(text);
  if (outcome.error) return err(format_error(text, *outcome.error));
  return std::move(*outcome.root);
}

// nlohmann::json stores its keys sorted, so members come out in that order, not in document order.
// `complete` keeps its default of true, so the readers do not take such a tree for one that was
// cut off.
Value from_json(const nlohmann::json& j) {
  Value v;
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: break;
    case Json::value_t::boolean:
      v.kind = Kind::Bool;
      v.boolean = j.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      v.kind = Kind::Unsigned;
      v.unsigned_value = j.get<uint64_t>();
      break;
    case Json::value_t::number_integer: {
      auto n = j.get<int64_t>();
      if (n < 0) {
        v.kind = Kind::Negative;
        v.negative_value = n;
      } else {
        v.kind = Kind::Unsigned;
        v.unsigned_value = static_cast<uint64_t>(n);
      }
      break;
    }
    case Json::value_t::number_float:
      v.kind = Kind::Float;
      v.float_value = j.get<double>();
      break;
    case Json::value_t::string:
      v.kind = Kind::String;
      v.text = j.get<std::string>();
      break;
    case Json::value_t::array:
      v.kind = Kind::Array;
      for (const auto& item : j) v.items.push_back(from_json(item));
      break;
    case Json::value_t::object:
      v.kind = Kind::Object;
      for (auto it = j.begin(); it != j.end(); ++it) v.members.emplace_back(it.key(), from_json(it.value()));
      break;
    case Json::value_t::binary:
      v.kind = Kind::Array;
      break;
  }
  return v;
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(v.unsigned_value) + "`";
    case Kind::Negative: return "integer `" + std::to_string(v.negative_value) + "`";
    case Kind::Float: return "floating point `" + format_json_float(v.float_value) + "`";
    case Kind::String: return "string " + quoted(v.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

ReadError invalid_type(const Value& v, std::string_view expected) {
  return ReadError{"invalid type: " + describe(v) + ", expected " + std::string(expected), v.begin};
}

ReadError invalid_value(const Value& v, std::string_view expected) {
  return ReadError{"invalid value: " + describe(v) + ", expected " + std::string(expected), v.begin};
}

namespace {
// A whole number outside the range, negative ones included, is an invalid value; any other kind is
// an invalid type, so 3.0 is refused even though it has no fraction. With max at UINT32_MAX,
// 4294967295 passes and 4294967296 does not. `out` is written only on success.
MaybeError read_unsigned(const Value& v, uint64_t max, std::string_view name, uint64_t& out) {
  if (v.kind == Kind::Unsigned) {
    if (v.unsigned_value > max) return invalid_value(v, name);
    out = v.unsigned_value;
    return std::nullopt;
  }
  if (v.kind == Kind::Negative) return invalid_value(v, name);
  return invalid_type(v, name);
}
}  // namespace

MaybeError read_u32(const Value& v, uint32_t& out) {
  uint64_t wide = 0;
  if (auto e = read_unsigned(v, UINT32_MAX, "u32", wide)) return e;
  out = static_cast<uint32_t>(wide);
  return std::nullopt;
}

MaybeError read_u64(const Value& v, uint64_t& out) { return read_unsigned(v, UINT64_MAX, "u64", out); }

MaybeError read_f64(const Value& v, double& out) {
  switch (v.kind) {
    case Kind::Float: out = v.float_value; return std::nullopt;
    case Kind::Unsigned: out = static_cast<double>(v.unsigned_value); return std::nullopt;
    case Kind::Negative: out = static_cast<double>(v.negative_value); return std::nullopt;
    default: return invalid_type(v, "f64");
  }
}

MaybeError read_string(const Value& v, std::string& out) {
  if (v.kind != Kind::String) return invalid_type(v, "a string");
  out = v.text;
  return std::nullopt;
}

MaybeError read_bool(const Value& v, bool& out) {
  if (v.kind != Kind::Bool) return invalid_type(v, "a boolean");
  out = v.boolean;
  return std::nullopt;
}

MaybeError read_record(const Value& v, std::string_view name, const std::vector<Field>& fields) {
  // Needed for the array form alone: there fields are matched by position, and a bare count is
  // enough because required ones come first in the list.
  const size_t required = static_cast<size_t>(
      std::count_if(fields.begin(), fields.end(), [](const Field& f) { return f.required; }));
  if (v.kind == Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    // Members are read in document order rather than field order, so the earliest bad value is the
    // one reported. A key that matches no field runs through the inner loop without effect.
    for (const auto& [key, value] : v.members) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (auto e = fields[i].read(value)) return e;
        seen[i] = true;
        break;
      }
    }
    // Checked after the members, so a typed error before the break can still win, and ahead of the
    // missing fields, since an absent key might have followed the break.
    if (!v.complete) return incomplete();
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return at_end(v, "missing field `" + std::string(fields[i].name) + "`");
    return std::nullopt;
  }
  if (v.kind == Kind::Array) {
    const size_t n = std::min(v.items.size(), fields.size());
    for (size_t i = 0; i < n; ++i)
      if (auto e = fields[i].read(v.items[i])) return e;
    // With three fields, two of them required, [1] fails as invalid length 1, [1,2] leaves the
    // third output as it was, and a fourth item is reported at its own offset.
    if (v.items.size() > fields.size()) return ReadError{"trailing characters", v.items[fields.size()].begin};
    if (!v.complete) return incomplete();
    if (v.items.size() < required)
      return at_end(v, "invalid length " + std::to_string(v.items.size()) + ", expected " + std::string(name) +
                           " with " + std::to_string(fields.size()) + " elements");
    return std::nullopt;
  }
  return invalid_type(v, name);
}

MaybeError read_list(const Value& v, std::string_view expected, const std::function<MaybeError(const Value&)>& item) {
  if (v.kind != Kind::Array) return invalid_type(v, expected);
  // The items before a break are read first, so a bad one among them is reported ahead of the
  // syntax error.
  for (const Value& i : v.items)
    if (auto e = item(i)) return e;
  if (!v.complete) return incomplete();
  return std::nullopt;
}

}  // namespace brivel::strict_json
