/*
 * Checks event names and the sending of events against a fake shell that records what was emitted.
 * The tests go from the bare name check, through the checked send that returns an error, to the
 * emit function that logs a failure and carries on.
 */
#include "shell/events.h"

#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "log/log.h"

namespace brivel {
namespace {

using testing::FakeShell;

// Letters outside ASCII and the empty name pass; emoji, bytes that are not UTF-8, spaces, dots and
// control characters fail.
TEST(AppEvents, NameCheck) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"recorder://state", true}, {"area-frame://show", true}, {"captions://progress", true},
      {"a_b:c/d-e", true},        {"", true},                  {"映川://事件", true},
      {"Ünïcode9", true},         {"bad name", false},         {"dot.name", false},
      {"semi;colon", false},      {"emoji😀", false},          {"\xff\xfe", false},
      {"ctl\n", false},           {"percent%20", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.ok) << c.name;
}

TEST(AppEvents, RefusedNameIsNotSent) {
  FakeShell shell;
  Status s = emit_event_checked(shell, "bad name", 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
  EXPECT_TRUE(shell.emitted().empty());
}

TEST(AppEvents, OpenProjectCarriesTheIdAsAString) {
  FakeShell shell;
  ASSERT_TRUE(emit_open_project(shell, "2025-01-02-a1b2c3"));
  auto e = shell.emitted();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, "library://open-project");
  EXPECT_EQ(e[0].payload, nlohmann::json("2025-01-02-a1b2c3"));
}

TEST(AppEvents, EmitFnWarnsOnFailureAndGoesOn) {
  std::vector<std::string> lines;
  log::configure(log::parse_filter(std::nullopt), false);
  log::set_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  auto shell = std::make_shared<FakeShell>();
  EmitFn emit = make_emit_fn(shell);
  (*emit)("bad name", nullptr);
  (*emit)("recorder://state", {{"phase", "idle"}});
  // The sink refers to the local vector, so it is removed before that goes out of scope, and
  // before the assertions, which may return early.
  log::set_sink_for_tests(nullptr);
  log::configure(log::parse_filter(std::nullopt), true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARN brivel_lib: 发送事件 bad name 失败: only alphanumeric"), std::string::npos) << lines[0];
  // Only the valid event arrived: the refused one neither reached the shell nor stopped the next.
  ASSERT_EQ(shell->emitted().size(), 1u);
  EXPECT_EQ(shell->emitted()[0].payload["phase"], "idle");
}

}  // namespace
}  // namespace brivel
