// The frame writer against a real pipe: frames queue while the reader does not read, arrive
// whole and in order, and a reader that is gone fails the writer with its message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "export/frame_writer.h"

namespace brivel::exporting {
namespace {

struct Pipe {
  int read = -1;
  std::shared_ptr<PipeWriter> writer;
};

Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {fds[0], std::make_shared<PipeWriter>(UniqueFd(fds[1]), kExportWriterUnbuffered)};
}

std::vector<uint8_t> frame_of(uint8_t k, size_t size) { return std::vector<uint8_t>(size, k); }

TEST(FrameWriter, FramesQueueWhileTheReaderWaitsAndArriveWholeInOrder) {
  Pipe p = make_pipe();
  std::atomic<int> told{0};
  auto w = FrameWriter::start(p.writer, nullptr, [&] { ++told; });
  ASSERT_TRUE(w) << w.error();
  // Each frame is bigger than the pipe holds, so the first write waits for the reader; the
  // queue takes the next ones meanwhile: the endpoint's thread goes on.
  const size_t size = 1 << 20;
  const uint8_t n = static_cast<uint8_t>(1 + kQueuedFrames);
  for (uint8_t k = 0; k < n; ++k) ASSERT_TRUE((*w)->push(frame_of(k, size))) << "frame " << int{k};
  EXPECT_EQ((*w)->written(), 0u);

  std::vector<uint8_t> got;
  std::thread reader([&] {
    std::vector<uint8_t> buf(1 << 16);
    for (ssize_t r; (r = ::read(p.read, buf.data(), buf.size())) > 0;) got.insert(got.end(), buf.begin(), buf.begin() + r);
  });
  (*w)->finish();
  EXPECT_EQ((*w)->written(), n);
  EXPECT_EQ((*w)->failure(), "");
  EXPECT_GE(told.load(), 1);
  EXPECT_FALSE((*w)->push(frame_of(0, 4))) << "after the finish";
  EXPECT_FALSE((*w)->spare().empty()) << "a written frame's buffer comes back for reuse";
  w->reset();
  p.writer.reset();  // the last holder closes the pipe: the reader sees its end
  reader.join();
  ::close(p.read);
  ASSERT_EQ(got.size(), n * size);
  for (uint8_t k = 0; k < n; ++k) EXPECT_EQ(got[k * size], k) << "frame " << int{k};
}

TEST(FrameWriter, AReaderThatIsGoneFailsTheWriterWithItsMessage) {
  ::signal(SIGPIPE, SIG_IGN);
  Pipe p = make_pipe();
  ::close(p.read);
  std::atomic<int> told{0};
  auto w = FrameWriter::start(
      p.writer, [](const std::string& why) { return "编码器已退出: " + why; }, [&] { ++told; });
  ASSERT_TRUE(w) << w.error();
  (void)(*w)->push(frame_of(1, 4096));
  (*w)->finish();
  EXPECT_EQ((*w)->written(), 0u);
  EXPECT_EQ((*w)->failure().rfind("编码器已退出: ", 0), 0u) << (*w)->failure();
  EXPECT_EQ(told.load(), 1) << "the clients are told of the failure";
  EXPECT_FALSE((*w)->push(frame_of(2, 4096)));
}

}  // namespace
}  // namespace brivel::exporting
