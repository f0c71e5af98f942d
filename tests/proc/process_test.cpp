/*
 * Runs real child processes to check program lookup, spawning, pipes, exit codes and reaping. The
 * tests either drive a Child from spawn step by step or let run_to_completion collect the output
 * and exit code in one call. The later tests cover children whose handle is dropped before anyone
 * waits, and look in /proc to see that they were reaped. Those that depend on timing poll with
 * within or leave wide margins.
 */
#include "proc/process.h"
#include "proc/child_reaper.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace brivel::proc {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

TEST(Spawn, MissingProgramIsASpawnError) {
  SpawnOptions o;
  o.program = "brivel-no-such-program";
  auto r = spawn(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "program not found");

  o.program = "/nonexistent/ffmpeg";
  r = spawn(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "program not found");
}

TEST(Spawn, EmptyAndRelativePathEntriesNeverRunFromTheCurrentFolder) {
  TempDir t;
  testing::write_script(t / "brivel-probe", "echo ran\n");
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The probe script lies in the new current folder, so a lookup that treats an empty entry or "."
  // as that folder would find it.
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  for (const char* path : {"", ":", "::/usr/bin", ".:/usr/bin", "/usr/bin:"}) {
    ScopedEnv env("PATH", path);
    // EXPECT rather than ASSERT keeps the loop going, so the old working folder is restored below
    // even after a failure.
    EXPECT_FALSE(find_program("brivel-probe").has_value()) << path;
    auto r = run_to_completion("brivel-probe", {});
    EXPECT_FALSE(r.ok()) << path;
  }
  ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(Spawn, SearchesAbsolutePathFoldersForExecutables) {
  TempDir t;
  std::filesystem::create_directories(t / "bin");
  std::filesystem::create_directories(t / "bin2/brivel-probe");  // a folder of that name is skipped
  testing::write_file(t / "bin/brivel-noexec", "x");              // not executable: skipped
  testing::write_script(t / "bin/brivel-probe", "echo ran \"$1\"\n");
  // bin2 comes first, so the search meets the folder named brivel-probe and has to go on to the
  // script in bin.
  std::string path = (t / "bin2").string() + ":" + (t / "bin").string();
  ScopedEnv env("PATH", path.c_str());
  EXPECT_FALSE(find_program("brivel-noexec").has_value());
  auto r = run_to_completion("brivel-probe", {"a b;c"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, "ran a b;c\n");  // one argument, never through a shell
}

TEST(Spawn, ExitCodesAndSignals) {
  auto r = run_to_completion("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->code, 3);

  SpawnOptions o;
  o.program = "/bin/sleep";
  o.args = {"30"};
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE(child->try_wait().has_value());
  child->kill();
  // Death by a signal is reported as 128 plus the signal number, so SIGKILL gives 137, the same
  // code a shell would show.
  EXPECT_EQ(child->wait(), 128 + 9);
  child->kill();  // after reaping: nothing is signalled
}

TEST(Spawn, ChildRunsInItsOwnSessionAtLowerPriorityWithDefaultSigpipe) {
  auto r = run_to_completion("/bin/sh", {"-c", "ps -o sid=,ni= -p $$; grep SigIgn /proc/self/status"});
  ASSERT_TRUE(r.ok());
  std::istringstream in(r->out);
  long sid = 0, ni = 0;
  in >> sid >> ni;
  EXPECT_NE(sid, static_cast<long>(getsid(0)));
  EXPECT_EQ(ni, kChildNice);
  // SIGPIPE (bit 13) is not ignored in the child although the test process ignores it.
  std::string label, mask;
  in >> label >> mask;
  unsigned long long ign = std::stoull(mask, nullptr, 16);
  // Signal n is bit n - 1 of the mask, so SIGPIPE, number 13, is bit 12 counted from zero. The
  // mask is grep's own; ignored signals stay ignored across fork and exec, so it shows what the
  // shell was started with.
  EXPECT_EQ(ign & (1ull << 12), 0u);
}

// A child's input pipe grows to the asked size, never past the system's unprivileged limit;
// anything that is not a pipe reports 0 and is left alone.
TEST(GrowPipeBuffer, GrowsTowardsTheWantedSizeWithinTheSystemLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd r(fds[0]), w(fds[1]);
  // Used only if the system limit cannot be read from /proc.
  size_t limit = 1 << 20;
  if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    unsigned long v = 0;
    if (std::fscanf(f, "%lu", &v) == 1) limit = v;
    std::fclose(f);
  }
  const size_t grown = grow_pipe_buffer(w.get(), 8u << 20);
  EXPECT_EQ(grown, std::min<size_t>(limit, 8u << 20));
  // A request below the present capacity changes nothing and returns that capacity.
  EXPECT_EQ(grow_pipe_buffer(w.get(), 4096), grown);  // never shrinks
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(grow_pipe_buffer(null.get(), 1 << 20), 0u);
}

TEST(Spawn, WriteToADeadChildFailsAndTheProcessLives) {
  SpawnOptions o;
  o.program = "/bin/true";
  o.in = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok());
  // Once the child has been waited for, no reader is left on the pipe, so the write fails for
  // certain instead of racing with the child's exit. Waiting leaves the parent's end open, or the
  // error would be a different one.
  child->wait();
  std::string data(1 << 16, 'x');
  auto w = write_all(child->stdin_fd(), data.data(), data.size());
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Broken pipe");
}

TEST(Spawn, PipeEndsAreNotInheritedByALaterChild) {
  SpawnOptions a;
  a.program = "/bin/cat";
  a.in = Stdio::Pipe;
  auto first = spawn(a);
  ASSERT_TRUE(first.ok());
  SpawnOptions b;
  b.program = "/bin/sleep";
  b.args = {"5"};
  auto second = spawn(b);
  ASSERT_TRUE(second.ok());
  // If the second child held a copy of cat's stdin, cat would never see the end of its input.
  first->close_stdin();
  // The limit is shorter than the second child's five seconds of sleep, so an inherited copy of
  // the pipe end would make this return no value.
  EXPECT_EQ(first->wait_for(3s), std::optional<int>(0));
  second->kill();
  second->wait();
}

TEST(RunToCompletion, DrainsBothStreamsTogether) {
  // 1 MB on each stream: reading one after the other would deadlock on a full pipe.
  auto r = run_to_completion("/bin/sh", {"-c", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero; echo done"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->err.size(), 1000000u);
  // The 1000000 zero bytes plus "done" and its newline make 1000005.
  EXPECT_EQ(r->out.size(), 1000005u);
  EXPECT_EQ(r->code, 0);
}

TEST(RunToCompletion, LimitKillsAHangingChild) {
  auto start = std::chrono::steady_clock::now();
  // The shell sends its own output to /dev/null first, so both pipes reach their end at once while
  // the child lives on. The limit must therefore also cover the wait for the exit, not only the
  // reading.
  auto r = run_to_completion("/bin/sh", {"-c", "exec >/dev/null 2>&1; sleep 30"}, 300ms);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->code, 137);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunToCompletion, StdinIsDevNull) {
  auto r = run_to_completion("/bin/cat", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->code, 0);
}

TEST(Child, DroppedHandleLeavesNoZombie) {
  pid_t pid;
  {
    SpawnOptions o;
    o.program = "/bin/true";
    auto child = spawn(o);
    ASSERT_TRUE(child.ok());
    pid = child->pid();
    // Gives the child time to end, so that the handle is dropped on a process that has exited but
    // not been waited for.
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(200ms);
  std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  EXPECT_FALSE(std::filesystem::exists(stat)) << testing::read_file(stat);
}

// A zombie keeps its /proc entry until it is reaped, so a missing entry means reaped and not
// merely ended.
bool no_process(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Polls every 5 ms. The condition is tested before the deadline, so it runs at least once and
// succeeds at once if it already holds.
bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(Child, HandleDroppedWhileTheChildRunsIsReapedWhenItEnds) {
  SpawnOptions o;
  o.program = "/bin/cat";
  o.in = Stdio::Pipe;
  auto child = spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  const pid_t pid = child->pid();
  // Taking the pipe end out of the handle keeps cat's input open when the handle is dropped, so
  // cat is still running at that moment.
  UniqueFd input = child->take_stdin();
  { Child dropped = std::move(*child); }  // cat still reads its input
  ASSERT_FALSE(no_process(pid));
  input.reset();  // now cat ends
  EXPECT_TRUE(within(20s, [pid] { return no_process(pid); })) << testing::read_file("/proc/" + std::to_string(pid) + "/stat");
}

TEST(ChildReaper, WithoutAThreadTheSweepsReapAndNothingEnds) {
  int calls = 0;
  // The reaper gets its way of starting a thread from outside; this one refuses each time, so
  // reaping is left to explicit sweeps.
  ChildReaper reaper([&calls](std::function<void()>) -> Status {
    ++calls;
    return err("no thread to be had");
  });
  EXPECT_FALSE(reaper.ensure_running());
  EXPECT_FALSE(reaper.ensure_running()) << "a later call tries again";
  EXPECT_EQ(calls, 2);

  // The pipe acts as a gate: the child blocks in read until the last write end is closed. That is
  // why the child first closes its own copy, without which it would wait for itself forever.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(gate[1]);
    char c;
    while (::read(gate[0], &c, 1) > 0) {}
    // _exit skips the exit handlers and buffered output that the fork copied from the test
    // process.
    _exit(0);
  }
  ::close(gate[0]);
  reaper.adopt(pid);
  // sweep returns how many adopted children are still unreaped, so it gives 1 until the gate opens
  // and 0 after.
  EXPECT_EQ(reaper.sweep(), 1u) << "still running: kept";
  ::close(gate[1]);
  EXPECT_TRUE(within(20s, [&] { return reaper.sweep() == 0; }));
  EXPECT_TRUE(no_process(pid));
}

}  // namespace
}  // namespace brivel::proc
