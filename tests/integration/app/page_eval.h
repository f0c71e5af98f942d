#pragma once
// The value of a page expression that must succeed: a harness failure or a rejection fails
// the test (and gives null).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "integration/support/app_session.h"

namespace brivel::testing {

inline nlohmann::json expect_page_value(AppSession& app, const std::string& page, const std::string& js,
                                        std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto r = app.eval(page, js, limit);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return nlohmann::json();
  EXPECT_TRUE((*r)["ok"].get<bool>()) << r->dump();
  return (*r)["value"];
}

}  // namespace brivel::testing
