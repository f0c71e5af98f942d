// What goes out for a slot while ffmpeg's feed is behind: the choice table, and the newest
// frame shown once the feed has caught up.
#include "recorder/encode/lag_policy.h"

#include <gtest/gtest.h>

namespace brivel::recorder {
namespace {

TEST(LagPolicy, BehindMeansMoreThanHalfTheBudgetWaiting) {
  EXPECT_FALSE(feed_lagging(0, 100));
  EXPECT_FALSE(feed_lagging(50, 100));
  EXPECT_TRUE(feed_lagging(51, 100));
}

TEST(LagPolicy, NewFramesAreSkippedWhileBehindAndShownOnceCaughtUp) {
  struct Step {
    bool repeat, have_planes, lagging;
    bool want_repeat, want_skipped;
  } steps[] = {
      {false, false, true, false, false},  // nothing to repeat yet: convert even when behind
      {false, true, false, false, false},  // keeping up: a new frame is converted
      {true, true, false, true, false},    // a repeat of it: the planes again
      {false, true, true, true, true},     // behind: the new frame's slot gets a repeat
      {true, true, true, true, false},     // still behind: repeats stay repeats
      {true, true, false, false, false},   // caught up: the skipped frame is converted now
      {true, true, false, true, false},    // and repeated as itself from then on
      {false, true, true, true, true},
      {false, true, false, false, false},  // a new frame after the lag is converted as usual
  };
  LagPolicy policy;
  int i = 0;
  for (const auto& s : steps) {
    SlotChoice c = policy.choose(s.repeat, s.have_planes, s.lagging);
    EXPECT_EQ(c.send_repeat, s.want_repeat) << "step " << i;
    EXPECT_EQ(c.skipped, s.want_skipped) << "step " << i;
    ++i;
  }
  EXPECT_EQ(policy.skipped(), 2u);
}

}  // namespace
}  // namespace brivel::recorder
