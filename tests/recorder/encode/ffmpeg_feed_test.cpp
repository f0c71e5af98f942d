// The thread between the encode loop and ffmpeg's input: while the reader stalls, frames wait
// up to the budget and then a push waits; everything arrives in order once it reads; a reader
// that goes away, or one that never reads until the finish's limit, ends the feed with an error
// instead of a hang; letting the feed go unfinished closes the pipe.
#include "recorder/encode/ffmpeg_feed.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "proc/process.h"

namespace brivel::recorder {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  UniqueFd read_end;
  proc::PipeWriter writer;
  size_t depth;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const size_t depth = static_cast<size_t>(::fcntl(fds[1], F_GETPIPE_SZ));
  return Pipe{UniqueFd(fds[0]), proc::PipeWriter(UniqueFd(fds[1]), depth), depth};
}

SharedPlanes frame_of(size_t size, uint8_t mark) { return std::make_shared<std::vector<uint8_t>>(size, mark); }

std::string read_all(int fd) {
  std::string got;
  std::vector<char> chunk(65536);
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    got.append(chunk.data(), static_cast<size_t>(n));
  }
  return got;
}

template <class F>
bool eventually(F done) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

TEST(FfmpegFeed, WhileTheReaderStallsFramesWaitUpToTheBudgetThenArriveInOrder) {
  Pipe p = make_pipe();
  const size_t frame = 2 * p.depth;  // a write of one frame blocks while nobody reads
  auto feed = FfmpegFeed::start(p.writer, 3 * frame);
  ASSERT_TRUE(feed.ok()) << feed.error();

  std::atomic<int> pushed{0};
  std::thread pusher([&] {
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE((*feed)->push(frame_of(frame, static_cast<uint8_t>(i))).ok());
      ++pushed;
    }
  });
  // One frame in the stuck write and two waiting fill the budget; the fourth push waits.
  ASSERT_TRUE(eventually([&] { return pushed.load() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pushed.load(), 3);
  EXPECT_EQ((*feed)->pending_bytes(), 3 * frame);

  std::string got;
  std::thread reader([&] { got = read_all(p.read_end.get()); });
  pusher.join();
  auto back = (*feed)->finish(20s, nullptr);
  ASSERT_TRUE(back.ok()) << back.error();
  back->close();
  reader.join();

  ASSERT_EQ(got.size(), 10 * frame);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(static_cast<uint8_t>(got[i * frame]), i) << "frame " << i;
  EXPECT_EQ((*feed)->pending_bytes(), 0u);
  EXPECT_GE((*feed)->take_buffer().capacity(), frame);  // a written frame's buffer comes back
}

TEST(FfmpegFeed, AReaderThatGoesAwayFailsThePushesAndTheFinishWithTheWriteError) {
  proc::ignore_sigpipe();
  Pipe p = make_pipe();
  auto feed = FfmpegFeed::start(p.writer, 4 * p.depth);
  ASSERT_TRUE(feed.ok()) << feed.error();
  p.read_end.reset();

  Status last = ok_status();
  ASSERT_TRUE(eventually([&] {
    last = (*feed)->push(frame_of(p.depth, 1));
    return !last.ok();
  }));
  EXPECT_EQ(last.error().rfind("写入 ffmpeg 失败: ", 0), 0u) << last.error();
  auto back = (*feed)->finish(20s, nullptr);
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error(), last.error());
}

TEST(FfmpegFeed, AReaderThatNeverReadsEndsTheFinishAtItsLimitThroughTheUnblock) {
  proc::ignore_sigpipe();
  Pipe p = make_pipe();
  auto feed = FfmpegFeed::start(p.writer, 8 * p.depth);
  ASSERT_TRUE(feed.ok()) << feed.error();
  ASSERT_TRUE((*feed)->push(frame_of(3 * p.depth, 1)).ok());

  bool unblocked = false;
  auto back = (*feed)->finish(100ms, [&] {
    unblocked = true;
    p.read_end.reset();  // what killing ffmpeg does to the pipe
  });
  EXPECT_TRUE(unblocked);
  ASSERT_FALSE(back.ok());
  // The write the unblock ended failed, and that error is the answer.
  EXPECT_EQ(back.error().rfind("写入 ffmpeg 失败: ", 0), 0u) << back.error();
}

TEST(FfmpegFeed, LetGoUnfinishedItDropsWhatWaitsAndClosesThePipeAfterTheWriteInProgress) {
  Pipe p = make_pipe();
  const size_t frame = 2 * p.depth;
  {
    auto feed = FfmpegFeed::start(p.writer, 4 * frame);
    ASSERT_TRUE(feed.ok()) << feed.error();
    for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE((*feed)->push(frame_of(frame, i)).ok());
    // The first frame is on its way into the pipe, which it overfills: the destructor must not wait.
    ASSERT_TRUE(eventually([&] {
      int queued = 0;
      return ::ioctl(p.read_end.get(), FIONREAD, &queued) == 0 && queued > 0;
    }));
  }
  std::string got = read_all(p.read_end.get());  // ends: the thread closed the pipe
  EXPECT_EQ(got.size(), frame);
  EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace brivel::recorder
