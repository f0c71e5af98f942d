/*
 * Decides which file a media request may read, and builds the answer. The order matters: the query
 * is cut off, the path decoded, split and checked by character, then links are resolved and the
 * result compared with the projects folder, and only then is the file opened and a range chosen. A
 * step that fails ends the decision with its status. The open descriptor travels in the decision,
 * so a caller can stream from it, as ProjectMediaHandler does, or let serve_media_request read the
 * body into memory.
 */
#include "media_protocol/media_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "library_files/project_dirs.h"
#include "log/log.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace brivel::media {
namespace {

constexpr const char* kModule = "brivel_lib::media_protocol";
constexpr const char* kExposeHeaders = "Content-Length, Content-Range, Accept-Ranges";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_char_len_at(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void strip_repeated_prefix(std::string_view& s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

bool header_text_printable(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return false;
  }
  return true;
}

// An optional single "+", then one or more decimal digits, within 64 bits.
std::optional<uint64_t> parse_range_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  // After the digit check only overflow can fail, as with 18446744073709551616, one above the
  // 64-bit maximum.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

HeaderList cors_only() { return {{"Access-Control-Allow-Origin", "*"}}; }

HeaderList error_headers() {
  return {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", kExposeHeaders}};
}

// content_length is the size of this body, file_size the total after the slash: the first ten
// bytes of a 100-byte file give "bytes 0-9/100".
HeaderList body_headers(const fs::path& file, uint64_t content_length, const std::optional<ByteRange>& range,
                        uint64_t file_size) {
  HeaderList h = error_headers();
  h.emplace_back("Accept-Ranges", "bytes");
  h.emplace_back("Content-Type", content_type_for(file));
  h.emplace_back("Content-Length", std::to_string(content_length));
  h.emplace_back("Cache-Control", "no-store");
  if (range)
    h.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                                        "/" + std::to_string(file_size));
  return h;
}

// For refusals made before the file is opened: the decision carries no path and no descriptor.
MediaDecision refuse(int status) {
  MediaDecision d;
  d.status = status;
  d.headers = cors_only();
  return d;
}

}  // namespace

std::optional<std::string> percent_decode_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // An escape cut short at the end, such as "%4", stays as it is. Decoding is a single pass:
    // "%252F" becomes "%2F", not "/".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  // Checked after decoding because escapes can produce arbitrary bytes: "%FF" ends here and
  // becomes a 400.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::pair<std::string, std::string>> split_media_path(const std::string& decoded) {
  std::string_view rest(decoded);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // The order counts: "localhost/media.localhost/a/b" loses both prefixes, but
  // "media.localhost/localhost/a/b" keeps "localhost" as a third piece and gives nullopt.
  strip_repeated_prefix(rest, "localhost/");
  strip_repeated_prefix(rest, "media.localhost/");
  std::vector<std::string> pieces;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (pieces.size() != 2) return std::nullopt;
  return std::make_pair(std::move(pieces[0]), std::move(pieces[1]));
}

bool is_valid_media_segment(const std::string& piece) {
  if (piece.empty() || piece.size() > 128) return false;
  for (char c : piece) {
    // The set leaves out "/", "%" and NUL, so a piece stays a single path component when joined to
    // the projects folder.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  if (piece.front() == '.') return false;
  return piece.find("..") == std::string::npos;
}

// A field that can't be parsed is ignored and the whole file is answered; only a well-formed range
// that starts outside the file is Unsatisfiable.
RangeChoice choose_range(const std::optional<std::string>& header, uint64_t size) {
  RangeChoice whole;
  if (!header || !header_text_printable(*header)) return whole;
  std::string_view v = trim_blanks(*header);
  if (!v.starts_with("bytes=")) return whole;
  v.remove_prefix(6);
  size_t dash = v.find('-');
  if (dash == std::string_view::npos) return whole;
  // Splitting at the first dash also rules out lists: "0-1,5-9" leaves "1,5-9" as the end, which
  // is no number, so the whole file is chosen.
  std::string_view start = v.substr(0, dash), end = v.substr(dash + 1);
  uint64_t first = 0, last = 0;
  if (!start.empty()) {
    auto f = parse_range_number(start);
    if (!f) return whole;
    first = *f;
    if (end.empty()) {
      // An open end; the limit below brings it down to the last byte.
      last = UINT64_MAX;
    } else {
      auto l = parse_range_number(end);
      if (!l || *l < first) return whole;
      last = *l;
    }
  } else {
    if (end.empty()) return whole;
    auto n = parse_range_number(end);
    if (!n || *n == 0) return whole;
    // A suffix counts from the end: with size 1000, "-200" gives 800 to 999, and "-5000" starts at
    // 0.
    first = *n < size ? size - *n : 0;
    last = size == 0 ? 0 : size - 1;
  }
  // Size 0 is handled apart because size - 1 would wrap around. An empty file then fails the next
  // test for any parsed range, as first is never below 0.
  uint64_t limit = size == 0 ? 0 : size - 1;
  if (last > limit) last = limit;
  // With size 1000, "900-5000" becomes 900 to 999, while "1000-" is unsatisfiable.
  if (first >= size || first > last) return {RangeChoice::Kind::Unsatisfiable, {}};
  return {RangeChoice::Kind::Partial, {first, last}};
}

std::string content_type_for(const fs::path& file) {
  std::string ext = file.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "webm") return "video/webm";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

MediaDecision decide_media_request(const fs::path& projects_root, const MediaRequest& request) {
  // Cut before decoding, so an encoded "%3F" stays in the name instead of starting a query.
  // Without "?" the whole path is kept.
  std::string path = request.path.substr(0, request.path.find('?'));
  auto decoded = percent_decode_path(path);
  if (!decoded) return refuse(400);
  auto pieces = split_media_path(*decoded);
  if (!pieces) return refuse(404);
  if (!is_valid_media_segment(pieces->first) || !is_valid_media_segment(pieces->second)) return refuse(400);

  std::error_code ec;
  // Follows links and fails when the file doesn't exist, so the comparison below works on the real
  // location.
  fs::path file = fs::canonical(projects_root / pieces->first / pieces->second, ec);
  if (ec) return refuse(404);
  fs::path root = fs::canonical(projects_root, ec);
  if (ec) root = projects_root;
  // A link in a project folder that leads outside the root is answered with 403.
  if (file == root || !library::path_within(file, root)) return refuse(403);
  if (!fs::is_regular_file(fs::status(file, ec)) || ec) return refuse(404);

  MediaDecision d;
  d.file = file;
  d.fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // The size comes from the open descriptor, not the path, so size and content belong to the same
  // file even if the name is replaced meanwhile.
  if (!d.fd.valid() || ::fstat(d.fd.get(), &st) != 0) {
    d.fd.reset();
    d.status = 404;
    d.headers = error_headers();
    return d;
  }
  d.file_size = static_cast<uint64_t>(st.st_size);

  RangeChoice choice = choose_range(request.range, d.file_size);
  if (choice.kind == RangeChoice::Kind::Unsatisfiable) {
    d.fd.reset();
    d.status = 416;
    d.headers = {{"Content-Range", "bytes */" + std::to_string(d.file_size)}};
    for (auto& h : error_headers()) d.headers.push_back(h);
    return d;
  }
  if (choice.kind == RangeChoice::Kind::Partial) {
    // Can't overflow: choose_range has already limited last to size - 1.
    uint64_t asked = choice.range.last - choice.range.first + 1;
    d.status = 206;
    d.body_offset = choice.range.first;
    d.body_length = asked < kPartialBodyCap ? asked : kPartialBodyCap;
    // The range ends where the capped body ends, so the header fields agree. "bytes=0-" on a 20
    // MiB file asks for 20971520 bytes and is answered with 0-8388607.
    d.range = ByteRange{choice.range.first, choice.range.first + d.body_length - 1};
  } else {
    d.status = 200;
    d.body_length = d.file_size < kWholeBodyCap ? d.file_size : kWholeBodyCap;
  }
  d.headers = body_headers(d.file, d.body_length, d.range, d.file_size);
  return d;
}

void log_media_request(const MediaRequest& request, int status) {
  // Matches choose_range, which ignores unprintable values too, and keeps control characters out
  // of the log.
  std::string range = request.range && header_text_printable(*request.range) ? *request.range : "none";
  LOG_INFO(kModule, "media:// 请求", {{"path", request.path}, {"range", range}, {"status", std::to_string(status)}});
}

MediaAnswer serve_media_request(const fs::path& projects_root, const MediaRequest& request) {
  MediaDecision d = decide_media_request(projects_root, request);
  MediaAnswer a;
  a.status = d.status;
  a.headers = d.headers;
  // Only these two statuses come with an open descriptor.
  if (d.status == 200 || d.status == 206) {
    bool failed = ::lseek(d.fd.get(), static_cast<off_t>(d.body_offset), SEEK_SET) < 0;
    if (!failed) {
      // The caps bound this buffer to 16 MiB at most.
      a.body.assign(static_cast<size_t>(d.body_length), '\0');
      size_t got = 0;
      while (got < a.body.size()) {
        ssize_t n = ::read(d.fd.get(), a.body.data() + got, a.body.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          failed = true;
          break;
        }
        // The file ended early, for example because it shrank after its size was taken; keep what
        // was read.
        if (n == 0) break;
        got += static_cast<size_t>(n);
      }
      a.body.resize(got);
    }
    if (failed) {
      a.status = 500;
      a.headers = error_headers();
      a.body.clear();
    } else {
      // Rebuilt so that Content-Length states the bytes actually read.
      a.headers = body_headers(d.file, a.body.size(), d.range, d.file_size);
    }
  }
  // Logged last, so a failed read appears as 500 and not as the decision's status.
  log_media_request(request, a.status);
  return a;
}

}  // namespace brivel::media
