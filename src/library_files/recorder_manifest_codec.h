#pragma once
// The library's view of project.json through the recorder's own reader and writer.
#include "library_files/project_summary.h"

namespace brivel::library {

ManifestCodec recorder_manifest_codec();

}  // namespace brivel::library
