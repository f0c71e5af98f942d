/*
 * Starts helper programs, feeds them through pipes and collects their exit codes. spawn resolves
 * the program, opens the streams and forks; the child sets itself up and execs, and a separate
 * report pipe tells the parent whether that worked. The Child handle then owns the pid and the
 * parent's pipe ends, and its cached exit code marks the pid as reaped, after which it is neither
 * waited for nor signalled again. run_to_completion builds on these to gather a program's whole
 * output under an optional time limit.
 */
#include "proc/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <thread>

#include "proc/child_reaper.h"

extern char** environ;

namespace brivel::proc {
namespace {

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool is_executable_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct PipePair {
  UniqueFd read, write;
};

Result<PipePair> make_pipe() {
  int fds[2];
  // The flag is set as the pipe is made, so a fork on another thread can't slip in between and
  // leak the ends into its program.
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(std::strerror(errno));
  return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

[[noreturn]] void report_and_exit(int report_fd, int code) {
  ssize_t ignored = ::write(report_fd, &code, sizeof code);
  (void)ignored;
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be written twice.
  _exit(127);
}

// Everything the child does between fork and exec is async-signal-safe.
[[noreturn]] void child_after_fork(const char* path, char* const argv[], int in_fd, int out_fd, int err_fd,
                                   int report_fd, int nice_value, const char* cwd) {
  // Ignored signals stay ignored across exec, so the SIGPIPE setting of ignore_sigpipe would reach
  // the program without this reset. The handlers go before the mask is cleared, so no handler of
  // the parent runs here.
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  if (nice_value > 0) ::setpriority(PRIO_PROCESS, 0, nice_value);
  // The copies that dup2 makes at 0 to 2 carry no close-on-exec flag and so survive exec.
  // Descriptors from 3 up are only marked, not closed, which keeps report_fd usable if a later
  // step fails.
  if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) report_and_exit(report_fd, errno);
  // Descriptors opened by libraries without close-on-exec must not reach the child either.
  ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
  // This comes before exec, so a relative program path containing "/" is resolved against cwd, not
  // against the parent's folder.
  if (cwd && ::chdir(cwd) != 0) report_and_exit(report_fd, errno);
  ::execve(path, argv, environ);
  report_and_exit(report_fd, errno);
}

}  // namespace

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

std::optional<std::string> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    // With no colon left, substr takes the whole rest. A PATH of "/usr/bin::bin:/opt" tries
    // /usr/bin, skips the empty entry and "bin", then tries /opt.
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<Child> spawn(const SpawnOptions& o) {
  auto path = find_program(o.program);
  if (!path) return err("program not found");
  // The reaper is started here rather than where a handle is dropped; without its thread,
  // each spawn reaps what has ended since.
  if (ChildReaper& reaper = ChildReaper::instance(); !reaper.ensure_running()) (void)reaper.sweep();

  UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.valid()) return err(std::strerror(errno));

  Child child;
  PipePair in{}, out{}, er{};
  // Gives the descriptor the child will use, while the pair keeps owning both ends. An early
  // return therefore closes whatever was opened so far.
  auto stream_fd = [&](Stdio kind, PipePair& pp, bool child_reads, int inherit_fd) -> Result<int> {
    if (kind == Stdio::Null) return devnull.get();
    if (kind == Stdio::Inherit) return inherit_fd;
    BRIVEL_TRY_ASSIGN(auto p, make_pipe());
    pp = std::move(p);
    return child_reads ? pp.read.get() : pp.write.get();
  };
  BRIVEL_TRY_ASSIGN(auto in_fd, stream_fd(o.in, in, true, 0));
  BRIVEL_TRY_ASSIGN(auto out_fd, stream_fd(o.out, out, false, 1));
  BRIVEL_TRY_ASSIGN(auto err_fd, stream_fd(o.err, er, false, 2));
  BRIVEL_TRY_ASSIGN(auto report, make_pipe());

  // Built before the fork because the child may not allocate. The strings must all be in place
  // before pointers to them are taken, as a growing vector moves them.
  std::vector<std::string> argv_storage;
  argv_storage.push_back(o.program);
  argv_storage.insert(argv_storage.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* cwd = o.cwd ? o.cwd->c_str() : nullptr;

  pid_t pid = ::fork();
  if (pid < 0) return err(std::strerror(errno));
  if (pid == 0)
    child_after_fork(path->c_str(), argv.data(), in_fd, out_fd, err_fd, report.write.get(), o.nice, cwd);

  // The parent's copy must go first, or the read below would never see the end. A successful exec
  // closes the child's copy and the read gives 0; a failed step delivers one whole int holding
  // errno.
  report.write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report.read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    // The failed child is reaped here, as pid_ is not set yet and the handle's destructor would do
    // nothing for it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (child_errno == ENOENT) return err("program not found");
    return err(std::strerror(child_errno));
  }

  child.pid_ = pid;
  // The child's ends stay in the pairs and close on return. If the parent kept the write end of
  // stdout, reading it would never reach the end.
  if (o.in == Stdio::Pipe) child.stdin_ = std::move(in.write);
  if (o.out == Stdio::Pipe) child.stdout_ = std::move(out.read);
  if (o.err == Stdio::Pipe) child.stderr_ = std::move(er.read);
  return child;
}

// The source is left with pid -1, so its destructor neither waits for the child nor hands it to
// the reaper a second time.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      exit_code_(std::exchange(o.exit_code_, std::nullopt)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Running the destructor gives the old child the same treatment as a dropped handle: its pipes
    // close, and the reaper takes it if it still runs.
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

Child::~Child() {
  // The pipes close before the check, so a child waiting for input sees its end and can finish.
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0 && !exit_code_) {
    if (auto c = try_wait(); c) return;
    // Reaped whenever it ends, without holding up the caller.
    ChildReaper::instance().adopt(pid_);
  }
}

int Child::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // The result is kept because a pid can be reaped only once. A failed waitpid is kept too, as -1.
  exit_code_ = r == pid_ ? decode_status(status) : -1;
  return *exit_code_;
}

std::optional<int> Child::try_wait() {
  if (exit_code_) return exit_code_;
  // No child at all gives -1, whereas nullopt means still running.
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return std::nullopt;
  exit_code_ = r == pid_ ? decode_status(status) : -1;
  return exit_code_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto step = std::chrono::milliseconds(1);
  while (true) {
    // Checked before the deadline, so a limit of 0 still makes one attempt. The sleeps go 1, 2, 4,
    // 8, 16 and then 32 ms, so the return may come about one sleep after the limit.
    if (auto c = try_wait()) return c;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(step);
    if (step < std::chrono::milliseconds(20)) step *= 2;
  }
}

void Child::kill() {
  if (pid_ <= 0 || exit_code_) return;
  // The child leads a process group of its own (its session): what it started goes with it,
  // so no grandchild runs on as an orphan holding its pipes.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::optional<int> Child::wait_or_kill(std::chrono::milliseconds limit) {
  if (auto code = wait_for(limit)) return code;
  kill();
  (void)wait();
  return std::nullopt;
}

size_t grow_pipe_buffer(int fd, size_t wanted) {
  size_t limit = size_t{1} << 20;
  if (int f = ::open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC); f >= 0) {
    char text[32] = {};
    ssize_t n = ::read(f, text, sizeof text - 1);
    ::close(f);
    if (n > 0) {
      char* end = nullptr;
      unsigned long long v = std::strtoull(text, &end, 10);
      if (end != text && v > 0) limit = static_cast<size_t>(v);
    }
  }
  const int current = ::fcntl(fd, F_GETPIPE_SZ);
  if (current < 0) return 0;
  // The pipe is never shrunk. With 64 KiB now, 8 MiB wanted and a limit of 1 MiB, it asks for 1
  // MiB; the size is read back afterwards because the kernel may round it up or refuse.
  const size_t target = std::min(wanted, limit);
  if (target > static_cast<size_t>(current) && target <= static_cast<size_t>(INT32_MAX))
    (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(target));
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  return now < 0 ? 0 : static_cast<size_t>(now);
}

Result<Output> run_to_completion(const std::string& program, const std::vector<std::string>& args,
                                 std::optional<std::chrono::milliseconds> limit) {
  SpawnOptions o;
  o.program = program;
  o.args = args;
  o.out = Stdio::Pipe;
  o.err = Stdio::Pipe;
  BRIVEL_TRY_ASSIGN(auto child, spawn(o));
  UniqueFd out = child.take_stdout();
  UniqueFd er = child.take_stderr();
  Output result;
  auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  char buf[65536];
  // Both pipes are drained together: a child blocked on a full stderr would never finish stdout if
  // they were read in turn.
  while (out.valid() || er.valid()) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out.valid()) fds[count++] = {out.get(), POLLIN, 0};
    if (er.valid()) fds[count++] = {er.get(), POLLIN, 0};
    int timeout_ms = -1;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Less than a millisecond left rounds down to 0 and counts as timed out.
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      timeout_ms = static_cast<int>(left.count());
    }
    int r = ::poll(fds, count, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // A hang-up also leads to a read, which takes any remaining bytes first and then gives 0,
      // closing that stream.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The slot doesn't tell the stream: once stdout is closed, stderr moves to slot 0.
      bool is_out = out.valid() && fds[i].fd == out.get();
      if (n <= 0) {
        (is_out ? out : er).reset();
      } else {
        (is_out ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  out.reset();
  er.reset();
  if (!result.timed_out && limit) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A child may close its outputs and still run on: the limit covers the wait too.
    if (!child.wait_for(std::max(left, std::chrono::milliseconds(0)))) result.timed_out = true;
  }
  if (result.timed_out) child.kill();
  // After a kill this collects the exit code soon; with no limit it blocks until the child ends by
  // itself.
  result.code = child.wait();
  return result;
}

}  // namespace brivel::proc
