/*
 * Filters, formats and writes log records for all threads. The environment is parsed into
 * directives and a colour choice, which configure stores in one shared configuration; each write
 * checks the filter, copies what it needs from that configuration, formats the line without
 * holding a lock and then outputs it under a second mutex. Until configure runs, Info and more
 * severe records pass for every module.
 */
#include "log/log.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "util/utf8.h"

namespace brivel::log {
namespace {

struct Config {
  std::vector<Directive> filter{{"", static_cast<int>(Level::Info)}};
  bool colour = true;
  std::function<void(std::string_view)> sink;
};

// Never destroyed: a thread still running while the process exits (set-up's one-shot, a
// recorder thread) may log after the static destructors have run.
std::shared_mutex& g_config_mutex = *new std::shared_mutex;
Config& g_config = *new Config;
// Separate from g_config_mutex, so slow output holds up other writers but not filter checks or
// configure.
std::mutex& g_write_mutex = *new std::mutex;

std::optional<int> parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  if (lower == "off") return 0;
  if (lower == "error") return 1;
  if (lower == "warn") return 2;
  if (lower == "info") return 3;
  if (lower == "debug") return 4;
  if (lower == "trace") return 5;
  return std::nullopt;
}

// Names joined by "::", with no empty name: "a::b-c" passes, while "", "a:", "a::" and "::a" do
// not.
bool valid_module_path(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '-')) ++i;
    if (i == start) return false;
    if (i == s.size()) return true;
    if (s.substr(i, 2) != "::") return false;
    i += 2;
    if (i == s.size()) return false;
  }
  return true;
}

// True when `module` is `prefix` or lies below it ("a::b" is below "a", "ab" is not).
bool module_matches(std::string_view module, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (module.size() < prefix.size() || module.substr(0, prefix.size()) != prefix) return false;
  return module.size() == prefix.size() || module.substr(prefix.size(), 2) == "::";
}

// Each name fills five characters, so the text after the level lines up.
const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return " INFO";
}

const char* level_colour(Level l) {
  switch (l) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

// Loops because write may take only part of the line; p and left track what remains.
void write_all(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no console or a closed pipe: the record is lost
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

// One bad piece discards the whole filter, but empty pieces are skipped. "warn, a::b=debug" gives
// {"", 2} and {"a::b", 4}.
std::vector<Directive> parse_filter(const std::optional<std::string>& text) {
  const std::vector<Directive> info{{"", static_cast<int>(Level::Info)}};
  if (!text) return info;
  std::vector<Directive> out;
  std::string_view rest = *text;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        // A bare word is tried as a level first, so a module named "debug" needs the "debug=level"
        // form. A bare module name allows everything up to Trace.
        if (auto lvl = parse_level(piece)) out.push_back({"", *lvl});
        else if (valid_module_path(piece)) out.push_back({std::string(piece), static_cast<int>(Level::Trace)});
        else return info;
      } else {
        // Blanks were trimmed only around the whole piece: "a = debug" yields the module "a ",
        // which is invalid, so the result is info.
        std::string_view mod = piece.substr(0, eq);
        auto lvl = parse_level(piece.substr(eq + 1));
        if (!lvl || !valid_module_path(mod)) return info;
        out.push_back({std::string(mod), *lvl});
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

bool colour_from_no_color(const char* v) { return v == nullptr || v[0] == '\0'; }

bool colour_for_output(const char* no_color_value, bool output_is_terminal) {
  return output_is_terminal && colour_from_no_color(no_color_value);
}

void init_from_env() {
  std::optional<std::string> text;
  if (const char* v = std::getenv("BRIVEL_LOG")) {
    std::string s(v);
    if (utf8_lossy(s) == s) text = s;  // a value that is not UTF-8 counts as unset
  }
  // The terminal test is on the same descriptor that write_all uses.
  configure(parse_filter(text), colour_for_output(std::getenv("NO_COLOR"), ::isatty(STDOUT_FILENO) == 1));
}

void configure(std::vector<Directive> filter, bool colour) {
  // The exclusive lock makes filter and colour change together for readers.
  std::unique_lock lk(g_config_mutex);
  g_config.filter = std::move(filter);
  g_config.colour = colour;
}

bool enabled(Level level, std::string_view module) {
  // Held until the return, because best points into g_config.filter.
  std::shared_lock lk(g_config_mutex);
  // The most specific directive that names this module decides.
  const Directive* best = nullptr;
  // With >=, the later of two equally long matches wins: "info,debug" allows Debug. With no match,
  // nothing passes.
  for (const auto& d : g_config.filter)
    if (module_matches(module, d.module) && (!best || d.module.size() >= best->module.size())) best = &d;
  return best && static_cast<int>(level) <= best->max_level;
}

std::string format_record(std::chrono::system_clock::time_point when, Level level, std::string_view module,
                          std::string_view message, const std::vector<Field>& fields, bool colour) {
  using namespace std::chrono;
  auto us = duration_cast<microseconds>(when.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(us / 1000000);
  long frac = static_cast<long>(us % 1000000);
  // Division rounds toward zero, so times before 1970 leave a negative fraction. For us = -1, secs
  // 0 and frac -1 become -1 and 999999, which prints as 23:59:59.999999 on the day before.
  if (frac < 0) { frac += 1000000; --secs; }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  std::string line;
  line.reserve(64 + module.size() + message.size());
  if (colour) line += "\x1b[2m";
  line += stamp;
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += "\x1b[2m";
  line += module;
  line += ':';
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  line += '\n';
  return line;
}

void write(Level level, std::string_view module, std::string_view message, std::initializer_list<Field> fields) {
  write(level, module, message, std::vector<Field>(fields));
}

void write(Level level, std::string_view module, std::string_view message, const std::vector<Field>& fields) {
  // Checked here too, since write can be called directly; the LOG_ macros test earlier to avoid
  // building the fields.
  if (!enabled(level, module)) return;
  bool colour;
  std::function<void(std::string_view)> sink;
  {
    // Copies are taken so that formatting and output run without the configuration lock.
    std::shared_lock lk(g_config_mutex);
    colour = g_config.colour;
    sink = g_config.sink;
  }
  std::string line = format_record(std::chrono::system_clock::now(), level, module, message, fields, colour);
  // Covers the whole output loop, so partial writes of two records can't mix. A sink runs under
  // this mutex and must not write records itself, or it would block on it.
  std::lock_guard lk(g_write_mutex);
  if (sink) sink(line);
  else write_all(line);
}

// A write already under way holds its own copy of the old sink and may still call it after this
// returns.
void set_sink_for_tests(std::function<void(std::string_view)> sink) {
  std::unique_lock lk(g_config_mutex);
  g_config.sink = std::move(sink);
}

// write_all bypasses stdio, so this affects only text that other code left in stdout's buffer.
void flush() { std::fflush(stdout); }

}  // namespace brivel::log
