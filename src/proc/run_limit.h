#pragma once
// How long one run of a helper program may take before it counts as wedged. `base` covers
// starting the program and small inputs; `per_unit` grows the allowance with the work
// (mebibytes read, or seconds of media), so a two-hour recording is never cut short.
// A run past its limit is killed and reaped, and its step fails with a message of its own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace brivel::proc {

struct RunLimit {
  std::chrono::milliseconds base{60000};
  std::chrono::duration<double> per_unit{0};

  std::chrono::milliseconds for_units(double units) const;
};

// The total size of the files in mebibytes; a file that cannot be read counts as empty.
double mebibytes_of(std::initializer_list<std::filesystem::path> files);

// "N 秒", the limit in whole seconds rounded up, for the messages of a run that ran out of time.
std::string seconds_text(std::chrono::milliseconds limit);

}  // namespace brivel::proc
