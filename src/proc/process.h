#pragma once
// Child processes: argv only (never a shell), each standard stream a pipe or /dev/null,
// every descriptor close-on-exec, a new session, a lower priority set before exec and
// SIGPIPE back to its default in the child. A program that cannot be started is an
// error of spawn itself, never a child that exits 127.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/write_all.h"
#include "util/unique_fd.h"

namespace brivel::proc {

enum class Stdio { Null, Pipe, Inherit };

// Below-normal priority for every helper program, so encoding never starves the UI.
inline constexpr int kChildNice = 5;

struct SpawnOptions {
  std::string program;             // a path, or a bare name looked up on PATH
  std::vector<std::string> args;   // argv[1..]
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  int nice = kChildNice;
  std::optional<std::string> cwd;
};

class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running when its handle goes is handed to the process's one reaper
  // (proc/child_reaper.h), never left a zombie.
  ~Child();

  pid_t pid() const { return pid_; }
  bool reaped() const { return exit_code_.has_value(); }
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }
  int stdin_fd() const { return stdin_.get(); }
  void close_stdin() { stdin_.reset(); }

  // Exit code; a child ended by a signal reports 128 + the signal number.
  int wait();
  std::optional<int> try_wait();
  // Waits at most `limit`; nullopt when the child is still running then.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  // SIGKILL to the child and its process group (only while the child is not yet reaped, so a
  // reused pid is never hit).
  void kill();
  // Waits at most `limit`, then kills and reaps a child still running. The exit code, or
  // nullopt when the child had to be killed.
  std::optional<int> wait_or_kill(std::chrono::milliseconds limit);

 private:
  friend Result<Child> spawn(const SpawnOptions&);
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  UniqueFd stdin_, stdout_, stderr_;
};

Result<Child> spawn(const SpawnOptions& options);

// The path a bare program name runs from: the first absolute PATH folder holding an
// executable file of that name (empty and relative entries are skipped, so the current
// folder is never searched). A name with a "/" is taken as it is.
std::optional<std::string> find_program(const std::string& program);

struct Output {
  int code = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs a child to its end with stdin from /dev/null, reading stdout and stderr together.
// With a limit, a child still running then is killed (code 137, timed_out set).
Result<Output> run_to_completion(const std::string& program, const std::vector<std::string>& args,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The pipes' writes (it lives in util, below the whole-file writes that use it too).
using ::brivel::write_all;

// Grows a pipe's kernel buffer towards `wanted` bytes, never beyond what an unprivileged
// process may ask (/proc/sys/fs/pipe-max-size, 1 MiB when unreadable). A 64 KiB pipe makes
// a large writer and its reader take turns every 64 KiB. Gives the buffer's size
// afterwards, 0 when it cannot be read (not a pipe).
size_t grow_pipe_buffer(int fd, size_t wanted);

// The app must survive writes to a dead child: a broken pipe is an EPIPE error, not a signal.
void ignore_sigpipe();

}  // namespace brivel::proc
