/*
 * Works out time allowances for helper programs from the amount of their input, and renders a
 * limit as text.
 */
#include "proc/run_limit.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace brivel::proc {

std::chrono::milliseconds RunLimit::for_units(double units) const {
  double extra_ms = 0;
  // NaN, infinite, zero and negative units add nothing and leave the base alone. With a base of
  // 60000 ms and 0.5 s per unit, 100 units give 110000 ms.
  if (std::isfinite(units) && units > 0) extra_ms = units * per_unit.count() * 1000.0;
  // A week is far beyond any real run and keeps the sum inside the clock's range.
  constexpr double kCeilingMs = 7.0 * 24 * 3600 * 1000;
  double total = std::min(static_cast<double>(base.count()) + extra_ms, kCeilingMs);
  return std::chrono::milliseconds(static_cast<int64_t>(total));
}

double mebibytes_of(std::initializer_list<std::filesystem::path> files) {
  double total = 0;
  for (const auto& f : files) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(f, ec);
    if (!ec) total += static_cast<double>(size) / (1024.0 * 1024.0);
  }
  return total;
}

std::string seconds_text(std::chrono::milliseconds limit) {
  int64_t ms = std::max<int64_t>(limit.count(), 0);
  // Adding 999 rounds up: 1500 ms gives 2, 0 ms gives 0.
  return std::to_string((ms + 999) / 1000) + " 秒";
}

}  // namespace brivel::proc
