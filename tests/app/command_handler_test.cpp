#include "app/command_handler.h"

#include <gtest/gtest.h>

#include <future>

#include "app/fake_shell.h"
#include "support/temp_dir.h"

namespace brivel {
namespace {

Result<PageJson> call(const CommandHandler& h, const std::string& label, const std::string& command,
                      nlohmann::json args) {
  std::promise<Result<PageJson>> p;
  auto f = p.get_future();
  h(label, command, std::move(args), [&p](Result<PageJson> r) { p.set_value(std::move(r)); });
  return f.get();
}

TEST(AppCommandHandler, StandInNamesTheCommand) {
  auto r = call(stand_in_command_handler(), "library", "list_projects", nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "命令尚未实现: list_projects");
}

TEST(AppCommandHandler, BridgeEchoAnswersRejectsAndEmitsBeforeAnswering) {
  auto shell = std::make_shared<testing::FakeShell>();
  CommandHandler h = with_bridge_test_command(stand_in_command_handler(), shell);
  auto ok = call(h, "camera", "__bridge_echo", {{"value", {1, "x"}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (nlohmann::json{{"label", "camera"}, {"value", {1, "x"}}}));
  auto bad = call(h, "recorder", "__bridge_echo", {{"fail", "出错了"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "出错了");
  auto later = call(h, "library", "__bridge_echo", {{"emit", {{"event", "t://e"}, {"count", 3}}}});
  ASSERT_TRUE(later);
  auto e = shell->emitted();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[2].payload, 2);
  EXPECT_FALSE(call(h, "library", "other", nullptr));
}

TEST(AppCommandHandler, BridgeEchoRefusesAnEventCountOutOfBoundsOrOfTheWrongType) {
  auto shell = std::make_shared<testing::FakeShell>();
  CommandHandler h = with_bridge_test_command(stand_in_command_handler(), shell);
  for (const nlohmann::json& emit : {nlohmann::json{{"count", kBridgeTestMaxEvents + 1}}, nlohmann::json{{"count", -1}},
                                     nlohmann::json{{"count", "3"}}, nlohmann::json{{"count", 1.5}},
                                     nlohmann::json{{"event", 7}}}) {
    auto r = call(h, "library", "__bridge_echo", {{"emit", emit}});
    EXPECT_FALSE(r) << emit.dump();
  }
  EXPECT_TRUE(shell->emitted().empty());
}

TEST(AppCommandHandler, BridgeEchoOnlyWhenTheVariableSaysOne) {
  struct Case {
    const char* value;
    bool asked;
  };
  for (const auto& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"yes", false}, Case{"1", true}}) {
    testing::ScopedEnv env(kBridgeTestCommandVariable, c.value);
    EXPECT_EQ(bridge_test_command_asked_for(), c.asked) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace brivel
