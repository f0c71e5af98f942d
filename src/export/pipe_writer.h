#pragma once
// The export's writer into ffmpeg's standard input: the one pipe writer, with the export's sizes.
#include <cstddef>

#include "proc/pipe_writer.h"

namespace brivel::exporting {

using PipeWriter = proc::PipeWriter;

inline constexpr size_t kExportWriterCapacity = 8 * 1024 * 1024;
// A capacity of 0 writes every call straight through.
inline constexpr size_t kExportWriterUnbuffered = 0;

}  // namespace brivel::exporting
