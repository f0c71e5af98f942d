#pragma once
// The "media" URL scheme: which project file a request may read and how it is answered.
// Exactly one level of files inside a project folder is reachable:
//   media://<any host>/<project id>/<file name>   or   .../<project id>%2F<file name>
// with single byte ranges. decide_media_request is the whole decision (status, header fields
// in order, the byte range, the opened file); serve_media_request also reads the capped body,
// as an answer that has to be buffered whole would.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/unique_fd.h"

namespace brivel::media {

inline constexpr uint64_t kPartialBodyCap = 8ull * 1024 * 1024;   // 206 answers
inline constexpr uint64_t kWholeBodyCap = 16ull * 1024 * 1024;    // 200 answers

struct MediaRequest {
  std::string path;                  // the URI's path as received: still percent-encoded, no query
  std::optional<std::string> range;  // the Range header field's value, when present
};

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  bool operator==(const ByteRange&) const = default;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct MediaDecision {
  int status = 404;
  HeaderList headers;                    // in answer order; Access-Control-Allow-Origin "*" exactly once
  std::filesystem::path file;            // the canonical file (200, 206, 500)
  UniqueFd fd;                           // that file opened read-only (200, 206)
  uint64_t file_size = 0;
  std::optional<ByteRange> range;        // 206: the range asked for (before the body cap)
  uint64_t body_offset = 0;              // 200/206: where the body starts
  uint64_t body_length = 0;              // 200/206: body bytes after the cap
};

struct MediaAnswer {
  int status = 404;
  HeaderList headers;
  std::string body;
};

// Percent-decodes `path`: "%" with two hex digits becomes that byte, any other "%" and "+"
// stay. Gives nullopt when the result is not valid UTF-8.
std::optional<std::string> percent_decode_path(const std::string& path);

// The two path pieces (project id, file name) after stripping leading "/", "localhost/" and
// "media.localhost/" and dropping empty pieces; nullopt unless exactly two remain.
std::optional<std::pair<std::string, std::string>> split_media_path(const std::string& decoded);

// 1 to 128 bytes of ASCII letters, digits, "-", "." and "_"; not starting with "."; no "..".
bool is_valid_media_segment(const std::string& piece);

// The Range field's outcome for a file of `size` bytes: a range (206), nullopt-with-ignore
// (200, whole file) or unsatisfiable (416).
struct RangeChoice {
  enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
  ByteRange range;
};
RangeChoice choose_range(const std::optional<std::string>& header, uint64_t size);

// "video/mp4", "image/png", ... by the file name's extension; "application/octet-stream" else.
std::string content_type_for(const std::filesystem::path& file);

// Steps up to choosing the range, and the answer's header fields (Content-Length as the
// capped body length). Opens the file; reads nothing. Logs nothing.
MediaDecision decide_media_request(const std::filesystem::path& projects_root, const MediaRequest& request);

// The one INFO record per request: "media:// 请求" with path (as received), range and status.
void log_media_request(const MediaRequest& request, int status);

// The complete buffered answer: the decision, the capped body read from the file (500 on a
// seek or read failure) and the log record.
MediaAnswer serve_media_request(const std::filesystem::path& projects_root, const MediaRequest& request);

}  // namespace brivel::media
