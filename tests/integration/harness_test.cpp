/*
 * Checks that the test environment supplies a display that accepts an XCB connection and a sound
 * server whose source list names both fakemic and spk.monitor.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "integration/support/harness.h"
#include "proc/process.h"

namespace brivel::testing {
namespace {

TEST(Harness, OwnDisplayAndSoundServer) {
  ASSERT_FALSE(harness_dir().empty());
  std::string display = harness_display();
  ASSERT_FALSE(display.empty());
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  // xcb_connect hands back a connection object even when it fails, so the error query decides, not
  // a null check.
  ASSERT_EQ(xcb_connection_has_error(c), 0) << display;
  xcb_disconnect(c);

  auto r = proc::run_to_completion("pactl", {"list", "short", "sources"}, std::chrono::seconds(10));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->code, 0) << r->err;
  EXPECT_NE(r->out.find("fakemic"), std::string::npos) << r->out;
  EXPECT_NE(r->out.find("spk.monitor"), std::string::npos) << r->out;
}

}  // namespace
}  // namespace brivel::testing
