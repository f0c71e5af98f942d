/*
 * Calls ignore_sigpipe, then runs the linked GoogleTest tests.
 */
#include <gtest/gtest.h>

#include "proc/process.h"

int main(int argc, char** argv) {
  brivel::proc::ignore_sigpipe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
