#pragma once
// The process-wide log: one line per record on standard output,
//   2026-12-16T04:47:33.123456Z  INFO brivel_lib::recorder: message name=value
// filtered by BRIVEL_LOG (default "info"), coloured only on a terminal and unless NO_COLOR is
// set and not empty. Records below the filter are never formatted.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brivel::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string name;
  std::string value;
};

struct Directive {
  std::string module;  // empty: every module
  int max_level;       // 0 = off, else the most verbose Level allowed
};

// The filter of the variable's text: nullopt text (unset or not UTF-8) or any unparseable
// directive gives "info"; an empty text gives no directives, so nothing passes.
std::vector<Directive> parse_filter(const std::optional<std::string>& text);
bool colour_from_no_color(const char* no_color_value);
// Colour codes only reach a terminal: in a pipe or a file they are noise.
bool colour_for_output(const char* no_color_value, bool output_is_terminal);

// Installs the filter and colour choice; reads BRIVEL_LOG and NO_COLOR and whether standard
// output is a terminal.
void init_from_env();
void configure(std::vector<Directive> filter, bool colour);

bool enabled(Level level, std::string_view module);
// Writes the record when the filter lets it through.
void write(Level level, std::string_view module, std::string_view message, std::initializer_list<Field> fields = {});
void write(Level level, std::string_view module, std::string_view message, const std::vector<Field>& fields);

std::string format_record(std::chrono::system_clock::time_point when, Level level, std::string_view module,
                          std::string_view message, const std::vector<Field>& fields, bool colour);

// Where records go (standard output unless a test replaces it). Called with the whole line.
void set_sink_for_tests(std::function<void(std::string_view)> sink);
void flush();

}  // namespace brivel::log

#define BRIVEL_LOG_AT(lvl, module, msg, ...)                                            \
  do {                                                                                  \
    if (::brivel::log::enabled(lvl, module)) ::brivel::log::write(lvl, module, msg, ##__VA_ARGS__); \
  } while (0)
#define LOG_ERROR(module, msg, ...) BRIVEL_LOG_AT(::brivel::log::Level::Error, module, msg, ##__VA_ARGS__)
#define LOG_WARN(module, msg, ...) BRIVEL_LOG_AT(::brivel::log::Level::Warn, module, msg, ##__VA_ARGS__)
#define LOG_INFO(module, msg, ...) BRIVEL_LOG_AT(::brivel::log::Level::Info, module, msg, ##__VA_ARGS__)
#define LOG_DEBUG(module, msg, ...) BRIVEL_LOG_AT(::brivel::log::Level::Debug, module, msg, ##__VA_ARGS__)
#define LOG_TRACE(module, msg, ...) BRIVEL_LOG_AT(::brivel::log::Level::Trace, module, msg, ##__VA_ARGS__)
