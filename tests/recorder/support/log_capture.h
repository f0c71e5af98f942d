/*
 * Puts a collecting sink into the log at info level, and on destruction removes it and sets the
 * filter again from no value. The sink holds a pointer to the object, so it must go first.
 */
#pragma once
// Collects the log's lines (from any thread) for the life of the object.
#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

namespace brivel::recorder::testing {

class AudioLogCapture {
 public:
  AudioLogCapture() {
    log::configure(log::parse_filter(std::string("info")), false);
    log::set_sink_for_tests([this](std::string_view line) {
      std::lock_guard lk(m_);
      lines_.emplace_back(line);
    });
  }
  ~AudioLogCapture() {
    log::set_sink_for_tests(nullptr);
    log::configure(log::parse_filter(std::nullopt), true);
  }
  std::vector<std::string> lines() {
    std::lock_guard lk(m_);
    return lines_;
  }
  std::vector<std::string> containing(const std::string& text) {
    std::vector<std::string> out;
    // Searches a copy, so the lock is not held meanwhile.
    for (auto& l : lines())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

}  // namespace brivel::recorder::testing
