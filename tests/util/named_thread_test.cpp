/*
 * Tests threads started under a name: the name the system shows, when it becomes visible, how
 * results and escaping exceptions come back through join, and the stack size. Names are read back
 * from the system itself, by pthread_getname_np or /proc.
 */
#include "util/named_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brivel {
namespace {

std::string current_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

// Linux keeps 15 bytes and a terminator, so "brivel-ffmpeg-stderr" is cut after its first s.
TEST(NamedThread, NamesTheThreadWithinTheOsLimit) {
  auto t = spawn_named("brivel-ffmpeg-stderr", [] { return current_name(); });
  ASSERT_TRUE(t.ok());
  auto name = t->join();
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "brivel-ffmpeg-s");
}

// Counts this process's live threads whose name matches exactly; pass a name already within the
// limit.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string seen;
    std::getline(comm, seen);
    if (seen == name) ++n;
  }
  return n;
}

// Others look threads up by name (the recorder's checks, a debugger, top): the name is there
// as soon as the start returns, not only once the new thread has been scheduled.
TEST(NamedThread, TheNameIsVisibleOnceTheStartReturns) {
  std::atomic<bool> release{false};
  std::vector<JoinHandle<void>> started;
  int missing = 0;
  for (int i = 0; i < 40; ++i) {
    // Every thread waits for release, so after start number i exactly i + 1 threads must carry the
    // name.
    auto t = spawn_named("brivel-named", [&] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(t.ok());
    started.push_back(std::move(*t));
    if (threads_named("brivel-named") != i + 1) ++missing;
  }
  release = true;
  for (auto& t : started) EXPECT_TRUE(t.join().ok());
  EXPECT_EQ(missing, 0);
}

TEST(NamedThread, CutNeverSplitsACharacter) {
  EXPECT_EQ(os_thread_name("brivel-录制线程"), "brivel-录制");  // 7 + 3 + 3 = 13 bytes
  // 13 bytes plus a 3-byte character would be 16, one too many, so the whole character goes.
  EXPECT_EQ(os_thread_name("abcdefghijklm映"), "abcdefghijklm");
  EXPECT_EQ(os_thread_name("short"), "short");
}

TEST(NamedThread, EscapingExceptionBecomesAnAbnormalEnd) {
  auto t = spawn_named("brivel-test", []() -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(t.ok());
  auto r = t->join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kThreadEndedAbnormally);

  // An int is not a std::exception, so this covers throws that carry no message.
  auto v = spawn_named("brivel-void", [] { throw 42; });
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(v->join().ok());
}

TEST(NamedThread, HonoursAStackSize) {
  auto t = spawn_named("brivel-config", [] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
  }, 8 * 1024 * 1024);
  ASSERT_TRUE(t.ok());
  auto size = t->join();
  ASSERT_TRUE(size.ok());
  // At least, not equal: the system may give more than was asked for.
  EXPECT_GE(*size, size_t{8 * 1024 * 1024});
}

}  // namespace
}  // namespace brivel
