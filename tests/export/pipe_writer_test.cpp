/*
 * Runs the pipe writer over a real pipe with tiny buffers and reads the other end between steps,
 * so each check tells bytes still held from bytes already sent. The cases cover overflow,
 * destruction and a closed reader.
 */
#include "export/pipe_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace brivel::exporting {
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
  // Drains the pipe without waiting: the read end is non-blocking, so an empty pipe gives -1 and
  // ends the loop. An empty result therefore means nothing has been sent since the last call.
  std::string available() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(ExportPipeWriter, CopiesWhatFitsAndFlushesBeforeOverflow) {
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

TEST(ExportPipeWriter, DropFlushesAndCloses) {
  Pipe p;
  {
    PipeWriter w(std::move(p.write), 64);
    ASSERT_TRUE(w.write(bytes("tail"), 4));
  }
  EXPECT_EQ(p.available(), "tail");
  char c;
  // With a write end still open this would return -1, not 0.
  EXPECT_EQ(::read(p.read.get(), &c, 1), 0);  // end of file: the write end is closed
}

TEST(ExportPipeWriter, BrokenPipeIsAnErrorWithTheSystemText) {
  Pipe p;
  PipeWriter w(std::move(p.write), 4);
  p.read.reset();
  // Two of four bytes fit, so the missing reader goes unnoticed until 2 + 4 overflows below.
  ASSERT_TRUE(w.write(bytes("ab"), 2));
  Status s = w.write(bytes("cdef"), 4);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Broken pipe");
  w.discard();
}

}  // namespace
}  // namespace brivel::exporting
