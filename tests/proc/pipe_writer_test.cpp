// The writer into a child's standard input: buffering, closing, a reader that is gone, and
// frame-sized writes that go to the pipe partly by reference, which must still leave the caller
// free to overwrite its buffer the moment a write returns (the recorder's pacer hands a written
// frame's buffer back to the capture).
#include "proc/pipe_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace brivel::proc {
namespace {

struct Pipe {
  UniqueFd read, write;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = UniqueFd(fds[0]);
    write = UniqueFd(fds[1]);
    ::fcntl(read.get(), F_SETFL, O_NONBLOCK);
  }
  std::string available() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(PipeWriter, CopiesWhatFitsAndFlushesBeforeOverflow) {
  Pipe p;
  PipeWriter w(std::move(p.write), 10);
  ASSERT_TRUE(w.write(bytes("abcd"), 4));
  ASSERT_TRUE(w.write(bytes("efghij"), 6));  // exactly full: still only copied
  EXPECT_EQ(p.available(), "");
  EXPECT_EQ(w.buffered(), 10u);
  ASSERT_TRUE(w.write(bytes("k"), 1));  // overflow: the ten go out, "k" is buffered
  EXPECT_EQ(p.available(), "abcdefghij");
  EXPECT_EQ(w.buffered(), 1u);
  ASSERT_TRUE(w.write(bytes("0123456789"), 10));  // a buffer's size goes straight through
  EXPECT_EQ(p.available(), "k0123456789");
  EXPECT_EQ(w.buffered(), 0u);
}

TEST(PipeWriter, DropFlushesAndCloses) {
  Pipe p;
  {
    PipeWriter w(std::move(p.write), 64);
    ASSERT_TRUE(w.write(bytes("tail"), 4));
  }
  EXPECT_EQ(p.available(), "tail");
  char c;
  EXPECT_EQ(::read(p.read.get(), &c, 1), 0);  // end of file: the write end is closed
}

TEST(PipeWriter, BrokenPipeIsAnErrorWithTheSystemText) {
  Pipe p;
  PipeWriter w(std::move(p.write), 4);
  p.read.reset();
  ASSERT_TRUE(w.write(bytes("ab"), 2));
  Status s = w.write(bytes("cdef"), 4);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Broken pipe");
  w.discard();
}

// Fills `b` with a pattern that differs per frame and per position.
void paint(std::vector<uint8_t>& b, uint8_t frame) {
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(frame * 31 + i / 4096 + (i & 7));
}

TEST(PipeWriter, BufferOverwrittenRightAfterEachWriteReachesTheReaderAsItWasWritten) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  const size_t depth = static_cast<size_t>(::fcntl(fds[1], F_GETPIPE_SZ));
  const size_t frame = 16 * depth + 100;  // not a whole number of pages either
  PipeWriter w(UniqueFd(fds[1]), frame);

  // A slow reader keeps the pipe full, so referenced pages wait in it as long as they can.
  std::string got;
  std::thread reader([&] {
    std::vector<char> chunk(7000);
    for (;;) {
      ssize_t n = ::read(read_end.get(), chunk.data(), chunk.size());
      if (n <= 0) break;
      got.append(chunk.data(), static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  std::vector<uint8_t> buffer(frame + 8);  // one buffer reused for every frame, like the pool's
  std::string want;
  for (uint8_t f = 0; f < 4; ++f) {
    paint(buffer, f);
    const uint8_t* start = buffer.data() + (f % 2) * 8;  // page-aligned or not
    want.append(reinterpret_cast<const char*>(start), frame);
    ASSERT_TRUE(w.write(start, frame));
  }
  paint(buffer, 9);
  w.close();
  reader.join();
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at byte "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
}

TEST(PipeWriter, LargeWritesToAFileThatIsNoPipeAreCopied) {
  char path[] = "/tmp/brivel-pipe-writer-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  UniqueFd reread(::dup(fd));
  std::vector<uint8_t> buffer(1 << 20);
  paint(buffer, 3);
  {
    PipeWriter w(UniqueFd(fd), 4096);
    ASSERT_TRUE(w.write(buffer.data(), buffer.size()));
  }
  std::vector<uint8_t> back(buffer.size());
  ASSERT_EQ(::pread(reread.get(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(back == buffer);
}

}  // namespace
}  // namespace brivel::proc
