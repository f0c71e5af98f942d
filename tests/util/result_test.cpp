/*
 * Exercises the error-carrying return types and the two macros that pass errors up. Errors are
 * built by kind, read back as display text, kind and bare message, and moved from a Result into a
 * Status. Small helper functions wrap the macros and count or record what was evaluated, so the
 * tests can see early returns as well as the returned values.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brivel {
namespace {

TEST(Result, ErrorIsTheDisplayTextAndKeepsItsKind) {
  Result<int> r = Error::encoder("ffmpeg 退出");
  EXPECT_EQ(r.error(), "编码器错误: ffmpeg 退出");
  EXPECT_EQ(r.failure().kind, ErrorKind::Encoder);
  EXPECT_EQ(r.failure().message, "ffmpeg 退出");

  // The error moves from a Result<int> into a Status, which has no value type in common with it;
  // the prefix must not be added a second time.
  Status s = std::move(r).take_error();
  EXPECT_EQ(s.error(), "编码器错误: ffmpeg 退出");
  EXPECT_EQ(s.failure().kind, ErrorKind::Encoder);

  Status plain = err("IO 错误: x");
  EXPECT_EQ(plain.error(), "IO 错误: x");
  EXPECT_EQ(plain.failure().kind, ErrorKind::Plain);
}

// Each step either passes or fails; `ran` records which steps ran.
Status steps(const std::vector<Status>& outcomes, std::vector<size_t>& ran) {
  for (size_t i = 0; i < outcomes.size(); ++i) {
    // The lambda logs its index before giving its outcome, so a failing step still appears in
    // `ran`. The macro then returns from steps itself, which ends the loop.
    BRIVEL_TRY([&]() -> Status {
      ran.push_back(i);
      return outcomes[i];
    }());
  }
  return {};
}

TEST(Result, TryReturnsTheFirstErrorAndRunsNothingAfterIt) {
  struct Case {
    const char* name;
    std::vector<Status> outcomes;
    std::vector<size_t> want_ran;
    std::string want_error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"all pass", {Status{}, Status{}}, {0, 1}, ""},
      {"first fails", {Error::project("a"), Status{}}, {0}, "项目错误: a"},
      {"second fails", {Status{}, Error::invalid_source("b"), Error::encoder("c")}, {0, 1}, "无效的录制源: b"},
  };
  for (const auto& c : cases) {
    std::vector<size_t> ran;
    Status s = steps(c.outcomes, ran);
    EXPECT_EQ(ran, c.want_ran) << c.name;
    EXPECT_EQ(s.ok(), c.want_error.empty()) << c.name;
    if (!s) {
      EXPECT_EQ(s.error(), c.want_error) << c.name;
    }
  }
}

Result<std::unique_ptr<int>> make_value(bool fail) {
  if (fail) return Error::recorder_state("没有进行中的录制");
  return std::make_unique<int>(7);
}

Result<int> doubled(bool fail, int& evaluations) {
  // The comma expression counts evaluations: a macro that expanded its argument twice would leave
  // 2 here after one call. The unique_ptr also requires the value to be moved out, not copied.
  BRIVEL_TRY_ASSIGN(auto value, (++evaluations, make_value(fail)));
  return *value * 2;
}

TEST(Result, TryAssignTakesTheValueOnceOrReturnsTheError) {
  int evaluations = 0;
  auto ok = doubled(false, evaluations);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, 14);
  EXPECT_EQ(evaluations, 1);

  auto failed = doubled(true, evaluations);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "录制状态错误: 没有进行中的录制");
  EXPECT_EQ(failed.failure().kind, ErrorKind::RecorderState);
  // The counter carries on from the first call, so 2 means one more evaluation on the failing
  // path.
  EXPECT_EQ(evaluations, 2);
}

}  // namespace
}  // namespace brivel
