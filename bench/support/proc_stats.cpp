/*
 * Reads the CPU time and memory of a process and its descendants, and the load of the whole
 * machine, from text files under /proc. The per-process CPU figures rest on process_tree, which
 * takes one pass over /proc and keeps the processes whose chain of parents leads to the root; the
 * sums and the pid set are built from its map. CPU times count from each process's start, so use
 * over a period is the difference of two snapshots. The two samplers gather theirs on a thread of
 * their own, which stop() joins before it hands out the result.
 */
#include "support/proc_stats.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

namespace brivel::bench {
namespace fs = std::filesystem;

namespace {

// Reads until nothing more comes, as files under /proc do not report a usable size. A file that
// cannot be opened, such as that of a process that has just exited, gives an empty string; NUL
// bytes are kept, and web_kind relies on them.
std::string read_all(const fs::path& p) {
  std::string out;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

struct Stat {
  pid_t parent = 0;
  double cpu_seconds = 0;
  std::string comm;
};

std::map<pid_t, Stat> all_stats() {
  std::map<pid_t, Stat> out;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = read_all(e.path() / "stat");
    auto open = line.find('(');
    // The last parenthesis is the one that counts, because a command name may itself contain one.
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    // The command name sits in parentheses and may hold spaces; the fields follow it.
    std::istringstream rest(line.substr(close + 2));
    // The list starts at the state, the third field of the stat line, so f[1] is the parent and
    // f[11] and f[12] are user and system time in clock ticks. With 100 ticks a second, 250 and 50
    // make 3.0 s.
    std::vector<std::string> f((std::istream_iterator<std::string>(rest)), std::istream_iterator<std::string>());
    if (f.size() < 13) continue;
    Stat s;
    s.parent = static_cast<pid_t>(std::stol(f[1]));
    s.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / tick;
    s.comm = line.substr(open + 1, close - open - 1);
    out[static_cast<pid_t>(std::stol(name))] = s;
  }
  return out;
}

// Empty when the command line has no --type=, which makes process_tree fall back to the command
// name. Arguments end in NUL, so each value is cut there.
std::string web_kind(pid_t pid, const std::map<pid_t, Stat>& stats) {
  std::string cmd = read_all("/proc/" + std::to_string(pid) + "/cmdline");
  auto at = cmd.find("--type=");
  if (at == std::string::npos) return {};
  std::string kind = cmd.substr(at + 7, cmd.find('\0', at) - at - 7);
  if (auto sub = cmd.find("--utility-sub-type="); sub != std::string::npos)
    kind += ":" + cmd.substr(sub + 19, cmd.find('\0', sub) - sub - 19);
  // Renderers are forked from the zygote and keep its command line.
  if (kind == "zygote") {
    // Only a zygote's child is renamed. A zygote started by the app stays one, since the app has
    // no --type=; a process forked from it finds "zygote" one step up and becomes "renderer".
    auto it = stats.find(pid);
    if (it != stats.end() && web_kind(it->second.parent, stats) == "zygote") kind = "renderer";
  }
  return kind;
}

}  // namespace

std::map<pid_t, ProcessInfo> process_tree(pid_t root) {
  auto stats = all_stats();
  std::map<pid_t, ProcessInfo> out;
  for (const auto& [pid, s] : stats) {
    bool below = pid == root;
    // Climbs from parent to parent within the snapshot. With root 100, process 230 under 180 under
    // 100 is reached in two steps; a chain that meets a missing process or a parent of 1 or less
    // is left out.
    for (pid_t p = pid; !below;) {
      auto it = stats.find(p);
      if (it == stats.end() || it->second.parent <= 1) break;
      below = (p = it->second.parent) == root;
    }
    if (!below) continue;
    ProcessInfo info{s.parent, s.cpu_seconds, {}};
    if (pid == root) info.kind = "app";
    else if (info.kind = web_kind(pid, stats); info.kind.empty()) info.kind = s.comm;
    out[pid] = std::move(info);
  }
  return out;
}

std::map<std::string, double> cpu_by_kind(pid_t root) {
  std::map<std::string, double> out;
  for (const auto& [pid, info] : process_tree(root)) out[info.kind] += info.cpu_seconds;
  return out;
}

double cpu_seconds_of_tree(pid_t root) {
  double total = 0;
  for (const auto& [pid, info] : process_tree(root)) total += info.cpu_seconds;
  return total;
}

std::set<pid_t> tree_pids(pid_t root) {
  std::set<pid_t> out;
  for (const auto& [pid, info] : process_tree(root)) out.insert(pid);
  return out;
}

// Returns 0 when the file cannot be read or has no Pss line, so a process that has gone adds
// nothing to a sum.
long pss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (f >> key) {
    if (key == "Pss:") {
      f >> value;
      return value;
    }
    // Drops the rest of the line, so that the next word read is again the start of a line.
    f.ignore(1 << 20, '\n');
  }
  return 0;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a;
  f >> a;
  return a;
}

std::string machine_line() {
  return std::to_string(std::thread::hardware_concurrency()) + " cores, load " + load_average();
}

void print_cpu_by_kind(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                       double wall, const char* indent) {
  double web = 0, all = 0;
  for (const auto& [kind, end] : after) {
    auto was = before.find(kind);
    // A kind that appears only in the later snapshot counts from zero. The percentages are of one
    // core, so several busy processes can exceed 100; wall must not be zero.
    double used = end - (was == before.end() ? 0.0 : was->second);
    all += used;
    if (kind == "renderer" || kind == "zygote" || kind.rfind("gpu", 0) == 0 || kind.rfind("utility", 0) == 0)
      web += used;
    std::printf("%scpu %-36s %6.1f %% of one core\n", indent, kind.c_str(), 100.0 * used / wall);
  }
  std::printf("%scpu %-36s %6.1f %% of one core\n", indent, "web processes together", 100.0 * web / wall);
  std::printf("%scpu %-36s %6.1f %% of one core\n", indent, "all together", 100.0 * all / wall);
}

CpuSampler::CpuSampler(pid_t root, int period_ms) : root_(root), period_ms_(period_ms) {
  // Both maps are filled before the thread starts, so the baseline needs no lock.
  first_ = process_tree(root_);
  last_ = first_;
  thread_ = std::thread([this] {
    while (!stopping_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms_));
      take();
    }
  });
}

CpuSampler::~CpuSampler() { (void)stop(); }

void CpuSampler::take() {
  auto now = process_tree(root_);
  std::lock_guard lock(mutex_);
  // Entries are overwritten but never erased: a process that exits keeps its last sampled time and
  // still counts in stop(). What it used after that sample is lost, so a shorter period loses
  // less.
  for (auto& [pid, info] : now) last_[pid] = std::move(info);
}

std::map<std::string, double> CpuSampler::stop() {
  // The exchange lets only the first call join, so the destructor may follow an explicit stop().
  // The join can last about one period, as the thread sleeps it out.
  if (!stopping_.exchange(true) && thread_.joinable()) thread_.join();
  take();
  std::lock_guard lock(mutex_);
  std::map<std::string, double> used;
  for (const auto& [pid, info] : last_) {
    auto was = first_.find(pid);
    // A process that was not there at the start counts in full: first seen at 0.2 s and last at
    // 0.9 s, it adds 0.9 s.
    used[info.kind] += info.cpu_seconds - (was == first_.end() ? 0.0 : was->second.cpu_seconds);
  }
  return used;
}

namespace {

struct CpuTicks {
  double total = 0;
  double idle = 0;  // idle + iowait
};

CpuTicks machine_ticks() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  CpuTicks t;
  for (int field = 0; field < 10; ++field) {
    double v = 0;
    if (!(stat >> v)) break;
    t.total += v;
    if (field == 3 || field == 4) t.idle += v;
  }
  return t;
}

}  // namespace

BusyCoresSampler::BusyCoresSampler(int period_ms) : period_ms_(period_ms) {
  thread_ = std::thread([this] {
    const double cores = static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
    CpuTicks was = machine_ticks();
    while (!stopping_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms_));
      CpuTicks now = machine_ticks();
      double total = now.total - was.total;
      if (total > 0) {
        std::lock_guard lock(mutex_);
        // The share of ticks that were not idle, scaled to cores: on 8 cores, 800 ticks of which
        // 600 idle give 2.0. An interval without new ticks is skipped, which avoids a division by
        // zero.
        busy_.push_back(cores * (1.0 - (now.idle - was.idle) / total));
      }
      was = now;
    }
  });
}

BusyCoresSampler::~BusyCoresSampler() { (void)stop(); }

std::vector<double> BusyCoresSampler::stop() {
  if (!stopping_.exchange(true) && thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return busy_;
}

}  // namespace brivel::bench
