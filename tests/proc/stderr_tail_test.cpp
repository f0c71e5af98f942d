/*
 * Checks the bounded buffer that keeps the end of a child's stderr, first by direct appends around
 * its limit, then by draining real children through a pipe. The size check runs before an append,
 * so the text may pass 65,536 bytes until the next one cuts it to about 32,768. Draining also
 * turns invalid UTF-8 into replacement characters.
 */
#include "proc/stderr_tail.h"

#include <gtest/gtest.h>

#include "proc/process.h"
#include "util/utf8.h"

namespace brivel::proc {
namespace {

TEST(StderrTail, TrimsOnlyPastTheLimitBeforeTheAppend) {
  StderrTail exact;
  exact.append(std::string(65536, 'a'));
  exact.append("b");
  EXPECT_EQ(exact.text().size(), 65537u);

  StderrTail over;
  // One byte past the limit, so the next append first keeps the last 32,768 bytes and then adds
  // one: 32,769.
  over.append(std::string(65537, 'a'));
  over.append("b");
  EXPECT_EQ(over.text().size(), 32769u);
  EXPECT_EQ(over.text().back(), 'b');
}

TEST(StderrTail, CutMovesToTheNextCharacter) {
  // 65,537 bytes, where the byte 32,768 before the end is the second byte of "映".
  std::string text = std::string(32768, 'a') + "映" + std::string(32766, 'z');
  ASSERT_EQ(text.size(), 65537u);
  ASSERT_EQ(static_cast<unsigned char>(text[text.size() - 32768]), 0x98);
  StderrTail tail;
  tail.append(text);
  // Even an empty append trims. The cut at index 32,769 falls inside the character, so it moves on
  // to 32,771 and leaves the 32,766 z's.
  tail.append("");
  EXPECT_EQ(tail.text().size(), 32766u);
  EXPECT_EQ(utf8_lossy(tail.text()), tail.text());
}

TEST(StderrTail, AChildFloodingStderrNeitherBlocksNorGrowsTheTail) {
  SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", "head -c 2000000 /dev/zero | tr '\\0' 'x' >&2; echo END >&2"};
  o.err = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  auto tail = std::make_shared<StderrTail>();
  drain_pipe_into_shared_tail(child->take_stderr(), tail);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_LE(tail->text().size(), 65536u + 4096u);
  EXPECT_EQ(tail->text().substr(tail->text().size() - 4), "END\n");
  EXPECT_TRUE(tail->finished());
}

TEST(StderrTail, InvalidUtf8AndSplitCharactersBecomeReplacements) {
  SpawnOptions o;
  o.program = "/bin/sh";
  // "映" split over two writes with a pause, so the drain sees two reads.
  o.args = {"-c", "printf 'ok\\377 ' >&2; printf '\\346\\230' >&2; sleep 0.2; printf '\\240!' >&2"};
  o.err = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  StderrTail tail;
  drain_pipe_into_tail(child->take_stderr(), tail);
  child->wait();
  // Each read is decoded by itself, so the two halves give one replacement each instead of the
  // character.
  EXPECT_EQ(tail.text(), "ok\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD!");
}

TEST(StderrTail, EmptyOutputLeavesTheTailEmpty) {
  SpawnOptions o;
  o.program = "/bin/true";
  o.err = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  StderrTail tail;
  drain_pipe_into_tail(child->take_stderr(), tail);
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(tail.text(), "");
}

}  // namespace
}  // namespace brivel::proc
