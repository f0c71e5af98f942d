#pragma once
// The open camera upload: chunks of the camera bubble's recording appended to camera.webm.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/unique_fd.h"

namespace brivel {

struct CameraFileSession {
  std::string project_id;
  std::filesystem::path path;           // the project's camera.webm
  std::shared_ptr<UniqueFd> file;       // opened for writing, unbuffered
  uint64_t bytes_written = 0;
};

}  // namespace brivel
