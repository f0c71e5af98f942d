#pragma once
// What the app benchmarks read of /proc: the process tree below a pid, CPU seconds by kind
// of process (the app, Chromium's renderer / gpu-process / utility, ffmpeg), memory, cores
// and load.
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brivel::bench {

struct ProcessInfo {
  pid_t parent = 0;
  double cpu_seconds = 0;  // user + system
  std::string kind;        // "app" for the root, else the web process type or the command name
};

// Every process at or below `root` now.
std::map<pid_t, ProcessInfo> process_tree(pid_t root);

// The CPU seconds of `root` and everything below it, summed by kind.
std::map<std::string, double> cpu_by_kind(pid_t root);

// The CPU seconds of `root` and everything below it.
double cpu_seconds_of_tree(pid_t root);

// The pids at or below `root`.
std::set<pid_t> tree_pids(pid_t root);

// Proportional set size in KiB (0 when the process is gone).
long pss_kib(pid_t pid);

// The one-minute load average as /proc/loadavg writes it.
std::string load_average();

// "8 cores, load 3.21": what every figure should be printed with.
std::string machine_line();

// One line per kind: its share of one core over `wall` seconds between two readings.
void print_cpu_by_kind(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                       double wall, const char* indent = "  ");

// Reads the tree below `root` every `period_ms` while it runs, so that a process that ends
// meanwhile (an encoder) still counts: stop() gives the CPU seconds each kind used since the
// start, a process born after the start counting from zero.
class CpuSampler {
 public:
  explicit CpuSampler(pid_t root, int period_ms = 200);
  ~CpuSampler();
  CpuSampler(const CpuSampler&) = delete;
  CpuSampler& operator=(const CpuSampler&) = delete;
  std::map<std::string, double> stop();

 private:
  void take();
  pid_t root_;
  int period_ms_;
  std::mutex mutex_;
  std::map<pid_t, ProcessInfo> first_, last_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The whole machine's busy cores (from /proc/stat) over each `period_ms` while it runs: a
// figure of the steady state that a mean over a run with its set-up hides.
class BusyCoresSampler {
 public:
  explicit BusyCoresSampler(int period_ms = 500);
  ~BusyCoresSampler();
  BusyCoresSampler(const BusyCoresSampler&) = delete;
  BusyCoresSampler& operator=(const BusyCoresSampler&) = delete;
  // One figure per period, in order.
  std::vector<double> stop();

 private:
  int period_ms_;
  std::mutex mutex_;
  std::vector<double> busy_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace brivel::bench
