#pragma once
// What a caption job emitted, kept by the emitter it is given (from its own thread).
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "captions/caption_job.h"

namespace brivel::testing {

struct CaptionEventLog {
  std::mutex m;
  std::vector<nlohmann::json> events;
  captions::EventEmitter emitter() {
    return [this](const std::string& name, const nlohmann::json& payload) -> Status {
      std::lock_guard lock(m);
      EXPECT_EQ(name, "captions://progress");
      events.push_back(payload);
      return {};
    };
  }
  // (phase, progress) of each event, in order.
  std::vector<std::pair<std::string, double>> phases() {
    std::lock_guard lock(m);
    std::vector<std::pair<std::string, double>> out;
    for (const auto& e : events) out.emplace_back(e.at("phase").get<std::string>(), e.at("progress").get<double>());
    return out;
  }
  // The phases in order, a run of events of one phase counted once.
  std::vector<std::string> phase_runs() {
    std::vector<std::string> out;
    for (const auto& [phase, progress] : phases())
      if (out.empty() || out.back() != phase) out.push_back(phase);
    return out;
  }
};

}  // namespace brivel::testing
