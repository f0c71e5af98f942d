#pragma once
// Writing a whole buffer to a file descriptor, for the whole-file writes here and the pipes of
// the helper programs.
#include <cstddef>

#include "util/result.h"

namespace brivel {

// Writes all of `size` bytes; EPIPE and other errors come back as the system's text.
Status write_all(int fd, const void* data, size_t size);

}  // namespace brivel
