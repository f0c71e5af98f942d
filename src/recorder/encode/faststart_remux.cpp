/*
 * Has ffmpeg copy the recording into a temporary file and swaps that in for the original. A
 * timeout or a bad result deletes the temporary file and returns success, so the sync and replace
 * step alone decides whether an error comes back.
 */
#include "recorder/encode/faststart_remux.h"

#include <system_error>

#include "log/log.h"
#include "proc/process.h"
#include "recorder/encode/encoder.h"
#include "util/file_sync.h"

namespace brivel::recorder {

Status remux_faststart(const std::filesystem::path& output, const std::string& ffmpeg, const proc::RunLimit& limit) {
  const std::filesystem::path temp = faststart_temp_path(output);
  // The time allowed grows with the recording's size in mebibytes.
  const auto allowed = limit.for_units(proc::mebibytes_of({output}));
  auto remux = proc::run_to_completion(ffmpeg, faststart_remux_args(output, temp), allowed);
  std::error_code ec;
  if (remux && remux->timed_out) {
    LOG_WARN(kEncoderLogModule, "faststart remux 超时（" + proc::seconds_text(allowed) + "），已终止，保留 fragmented MP4");
    std::filesystem::remove(temp, ec);
    return {};
  }
  // symlink_status does not follow links, so a link at the temporary path is refused. With ec, a
  // missing file gives another type instead of throwing.
  bool produced = remux && remux->code == 0 &&
                  std::filesystem::symlink_status(temp, ec).type() == std::filesystem::file_type::regular;
  if (produced) {
    // Synced before it replaces screen.mp4, so a power loss cannot leave neither version.
    return sync_and_replace(temp, output);
  }
  LOG_WARN(kEncoderLogModule, "faststart remux 失败，保留 fragmented MP4");
  std::filesystem::remove(temp, ec);
  return {};
}

}  // namespace brivel::recorder
