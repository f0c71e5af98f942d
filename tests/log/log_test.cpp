/*
 * Checks the log module, from the text of one record up to which records reach the output. The
 * format and colour tests call their functions directly and need no set-up. The LogCapture tests
 * set a filter with configure, log through write or the LOG macros, and read what arrives at a
 * sink that stores lines in the fixture. Filter and sink are shared by the whole process, so
 * TearDown resets both.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace brivel::log {
namespace {

using std::chrono::system_clock;

class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // No lock is taken here, so the test with many threads also depends on the logger calling its
    // sink from one thread at a time.
    set_sink_for_tests([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it must be gone before lines is destroyed.
    set_sink_for_tests(nullptr);
    configure(parse_filter(std::nullopt), true);
  }
  std::vector<std::string> lines;
};

TEST(LogFormat, WarnRecordOfAModule) {
  auto when = system_clock::time_point(std::chrono::microseconds(1781585253123456LL));
  std::string line = format_record(when, Level::Warn, "brivel_lib::windows", "窗口设置失败", {}, false);
  // Level names are right-aligned to five columns: WARN gets one space of padding, ERROR and TRACE
  // get none.
  EXPECT_EQ(line, "2026-06-16T04:47:33.123456Z  WARN brivel_lib::windows: 窗口设置失败\n");
}

TEST(LogFormat, FieldsFollowTheMessage) {
  auto when = system_clock::time_point(std::chrono::microseconds(0));
  std::string line = format_record(when, Level::Info, "brivel_lib::recorder", "裁剪已调整",
                                   {{"requested", "10x10"}, {"clamped", "8x8"}}, false);
  EXPECT_EQ(line, "1970-01-01T00:00:00.000000Z  INFO brivel_lib::recorder: 裁剪已调整 requested=10x10 clamped=8x8\n");
}

TEST(LogFormat, ColourOnlyWhenAsked) {
  auto when = system_clock::now();
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    EXPECT_NE(format_record(when, l, "m", "x", {}, true).find("\x1b["), std::string::npos);
    EXPECT_EQ(format_record(when, l, "m", "x", {}, false).find('\x1b'), std::string::npos);
  }
  EXPECT_NE(format_record(when, Level::Trace, "m", "x", {}, false).find(" TRACE m: x"), std::string::npos);
  EXPECT_NE(format_record(when, Level::Error, "m", "x", {}, false).find(" ERROR m: x"), std::string::npos);
}

TEST(LogColour, NoColorSetAndNotEmptyTurnsItOff) {
  EXPECT_TRUE(colour_from_no_color(nullptr));
  EXPECT_TRUE(colour_from_no_color(""));
  EXPECT_FALSE(colour_from_no_color("1"));
}

TEST(LogColour, OnlyOnATerminal) {
  struct Case {
    const char* no_color;
    bool terminal, colour;
  };
  for (const auto& c : std::vector<Case>{
           {nullptr, true, true},
           {"", true, true},
           {"1", true, false},
           {nullptr, false, false},  // a pipe or a file gets plain text
           {"1", false, false},
       })
    EXPECT_EQ(colour_for_output(c.no_color, c.terminal), c.colour)
        << (c.no_color ? c.no_color : "<unset>") << " terminal=" << c.terminal;
}

TEST_F(LogCapture, DirectWritesFollowTheFilterToo) {
  // One info and one debug record are written, so the count tells the filters apart: 1 is info
  // only, 2 is both, 0 is neither.
  for (const auto& [var, want] : std::vector<std::pair<std::optional<std::string>, size_t>>{
           {std::nullopt, 1}, {std::string("debug"), 2}, {std::string("export=debug"), 2}, {std::string("off"), 0}}) {
    lines.clear();
    configure(parse_filter(var), false);
    write(Level::Info, "export", "kept at info");
    write(Level::Debug, "export", "a debug record", {{"port", "1"}});
    EXPECT_EQ(lines.size(), want) << (var ? *var : "<unset>");
  }
}

TEST_F(LogCapture, FilterRules) {
  struct Case {
    std::optional<std::string> var;
    bool info, debug;
  };
  // Unset keeps info, while an empty value lets nothing through. In "warn,brivel_lib=nope" the
  // valid half is dropped too; had warn survived, info would be false. A directive for one module
  // alone gives the others no default, so even the recorder's info record is lost.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, true, false},
           {"debug", true, true},
           {"", false, false},
           {",,", false, false},
           {"brivel_lib=loud", true, false},      // unparseable: the whole variable is ignored
           {"warn,brivel_lib=nope", true, false},
           {"error", false, false},
           {"brivel_lib::recorder=debug", true, true},
           {"brivel_lib::windows=debug", false, false},  // another module only
           {"info,brivel_lib::recorder=trace", true, true},
           {"DEBUG", true, true},
       }) {
    lines.clear();
    configure(parse_filter(c.var), false);
    LOG_INFO("brivel_lib::recorder::encoder", "i");
    LOG_DEBUG("brivel_lib::recorder::encoder", "d");
    bool saw_info = false, saw_debug = false;
    for (auto& l : lines) {
      saw_info |= l.find(" INFO ") != std::string::npos;
      saw_debug |= l.find("DEBUG ") != std::string::npos;
    }
    EXPECT_EQ(saw_info, c.info) << (c.var ? *c.var : "<unset>");
    EXPECT_EQ(saw_debug, c.debug) << (c.var ? *c.var : "<unset>");
  }
}

TEST_F(LogCapture, ModulePrefixStopsAtPathBoundaries) {
  // The filter name is a textual prefix of brivel_lib::recorder but ends inside a path segment, so
  // the recorder falls back to warn.
  configure(parse_filter(std::string("warn,brivel_lib::rec=debug")), false);
  LOG_DEBUG("brivel_lib::recorder", "not a child of brivel_lib::rec");
  LOG_DEBUG("brivel_lib::rec::x", "a child");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("a child"), std::string::npos);
}

TEST_F(LogCapture, RecordsBelowTheFilterAreNotFormatted) {
  configure(parse_filter(std::string("info")), false);
  int evaluated = 0;
  // Counts how often the message expression runs. The macro checks the level first, so a message
  // argument must not have side effects that the program relies on.
  auto expensive = [&] { ++evaluated; return std::string("x"); };
  LOG_DEBUG("m", expensive());
  EXPECT_EQ(evaluated, 0);
  LOG_INFO("m", expensive());
  EXPECT_EQ(evaluated, 1);
}

TEST_F(LogCapture, RecordsFromManyThreadsStayWhole) {
  configure(parse_filter(std::nullopt), false);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LOG_INFO("brivel_lib", "thread " + std::to_string(t) + " record");
    });
  for (auto& t : ts) t.join();
  ASSERT_EQ(lines.size(), 1600u);
  // Each line: a 27-byte time stamp, the level, the module and exactly one message.
  for (auto& l : lines) {
    // The thread number is one digit, so all 1600 lines have the same length and a torn or merged
    // record would change it.
    ASSERT_EQ(l.size(), 27u + std::string("  INFO brivel_lib: thread 0 record\n").size()) << l;
    ASSERT_EQ(l[26], 'Z') << l;
    ASSERT_EQ(l.substr(27, 25), "  INFO brivel_lib: thread") << l;
    ASSERT_EQ(l.substr(l.size() - 8), " record\n") << l;
  }
}

}  // namespace
}  // namespace brivel::log
