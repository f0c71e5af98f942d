/*
 * Checks how a media request path and an optional Range header become a status, headers and a
 * body. The fixture builds a small library on disk, with links that lead out of it, and get sends
 * one request through serve_media_request. Expected header lists come from ok_headers and
 * partial_headers and are compared whole, so header order is part of what is tested. The last
 * tests cover the body size caps, the decision handed to a streaming caller, and the log record
 * written for each request.
 */
#include "media_protocol/media_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/log.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using brivel::testing::TempDir;
using brivel::testing::write_file;

namespace brivel::media {
namespace {

const char* kId = "2025-03-14-0a9f3c";
const std::pair<std::string, std::string> kAcao{"Access-Control-Allow-Origin", "*"};
const std::pair<std::string, std::string> kExpose{"Access-Control-Expose-Headers",
                                                  "Content-Length, Content-Range, Accept-Ranges"};

// The alphabet repeats every 26 bytes, so a range that is off by fewer than 26 bytes returns
// different text. Byte 90, for example, is 'A' + 12, which is 'M'.
std::string hundred_bytes() {
  std::string s;
  for (int i = 0; i < 100; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

HeaderList ok_headers(const std::string& type, uint64_t length) {
  return {kAcao, kExpose, {"Accept-Ranges", "bytes"}, {"Content-Type", type},
          {"Content-Length", std::to_string(length)}, {"Cache-Control", "no-store"}};
}

HeaderList partial_headers(const std::string& type, uint64_t first, uint64_t last, uint64_t size) {
  // Both ends of a range are inclusive, hence the + 1: 90 to 99 of 100 bytes gives Content-Length
  // 10 and "bytes 90-99/100".
  HeaderList h = ok_headers(type, last - first + 1);
  h.emplace_back("Content-Range",
                 "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  return h;
}

// Lays out the library root beside things that must stay unreachable. The root is a subfolder of
// the temporary folder, so secret.txt and projects-sibling exist but lie outside it.
class MediaRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = t / "projects";
    fs::create_directories(root / kId / "sub");
    write_file(root / kId / "screen.mp4", hundred_bytes());
    write_file(root / kId / "x.MP4", "mp4");
    write_file(root / kId / "notes.txt", "n");
    write_file(root / kId / "cursor.json", "{}");
    write_file(root / kId / "empty.bin", "");
    write_file(root / kId / "sub" / "file.mp4", "deep");
    // 128 characters is the longest file name accepted; the path table asks for 129 as well and
    // expects 400.
    write_file(root / kId / std::string(128, 'f'), "long name");
    write_file(t / "secret.txt", "outside the library");
    fs::create_symlink(t / "secret.txt", root / kId / "escape.txt");
    fs::create_directories(t / "projects-sibling" / "p");
    write_file(t / "projects-sibling" / "p" / "f.mp4", "sibling");
    // The link target's path starts with the same characters as the root's path, so a plain string
    // prefix test would wrongly take it for a file inside the library.
    fs::create_directory_symlink(t / "projects-sibling" / "p", root / "sib");
  }

  // The path is passed still percent-encoded, as a request carries it; decoding is part of what is
  // tested.
  MediaAnswer get(const std::string& path, std::optional<std::string> range = std::nullopt) {
    return serve_media_request(root, MediaRequest{path, std::move(range)});
  }

  TempDir t;
  fs::path root;
};

TEST_F(MediaRequestTest, PathFormsAndRefusals) {
  const std::string id = kId;
  struct Case {
    std::string path;
    int status;
  };
  // The status shows which check refused the path. A path that does not decode to exactly two
  // pieces gets 404, a piece with a forbidden form gets 400, and a file that resolves outside the
  // root gets 403. So "%2F..%2F..%2Fsecret.txt" after the id is 404, because it splits into four
  // pieces, while "/%2e%2e" leaves two pieces with ".." as the name and is 400.
  const Case cases[] = {
      {"/" + id + "/screen.mp4", 200},
      {"/" + id + "%2Fscreen.mp4", 200},
      {"/" + id + "%2fscreen.mp4", 200},
      {"//" + id + "//screen.mp4/", 200},
      {"/localhost/localhost/" + id + "/screen.mp4", 200},
      {"/media.localhost/" + id + "/screen.mp4", 200},
      {"/media.localhost/localhost/" + id + "/screen.mp4", 404},  // "localhost" stays a piece
      {"/", 404},
      {"/" + id, 404},
      {"/" + id + "/sub/file.mp4", 404},
      {"/" + id + "/sub/a%20b", 404},  // three pieces are counted before characters
      {"/" + id + "/.hidden", 400},
      {"/" + id + "/a..b", 400},
      {"/" + id + "/a%20b.mp4", 400},
      {"/" + id + "/%FF", 400},
      {"/" + id + "/%2e%2e", 400},
      {"/" + id + "%2F..%2F..%2Fsecret.txt", 404},
      {"/" + id + "/" + std::string(128, 'f'), 200},
      {"/" + id + "/" + std::string(129, 'f'), 400},
      {"/" + id + "/%zz", 400},  // "%" stays and is not an allowed character
      {"/" + id + "/missing.mp4", 404},
      {"/" + id + "/sub", 404},                // a folder
      {"/" + id + "/escape.txt", 403},         // a link out of the library
      {"/sib/f.mp4", 403},                     // a sibling folder whose name begins like the root's
      {"/项目/screen.mp4", 400},
  };
  for (const auto& c : cases) {
    MediaAnswer a = get(c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    int acao = 0;
    // Adds 1 for each matching header, so a missing header and a duplicated one both fail the
    // check for exactly 1.
    for (const auto& h : a.headers) acao += h.first == "Access-Control-Allow-Origin" && h.second == "*";
    EXPECT_EQ(acao, 1) << c.path;
    if (c.status == 400 || c.status == 403 || c.status == 404) {
      EXPECT_EQ(a.headers, HeaderList{kAcao}) << c.path;
      EXPECT_TRUE(a.body.empty()) << c.path;
    }
    EXPECT_EQ(a.body.find("outside the library"), std::string::npos) << c.path;
  }
  EXPECT_EQ(get("/" + id + "/screen.mp4").body, get("/" + id + "%2Fscreen.mp4").body);
}

TEST_F(MediaRequestTest, RangesOnAHundredBytes) {
  const std::string path = std::string("/") + kId + "/screen.mp4";
  const std::string body = hundred_bytes();
  const std::string mp4 = "video/mp4";
  struct Case {
    std::optional<std::string> range;
    int status;
    // Both ends are inclusive; rows with 200 or 416 do not use them.
    uint64_t first, last;  // for 206
  };
  // A header that does not parse, or asks for something unsupported, is ignored and the whole file
  // is sent with 200; 416 is kept for a well-formed range that starts at or past the end. Thus
  // 18446744073709551615, the largest 64-bit value, gives 416, and one more no longer parses and
  // gives 200. A suffix counts from the end: -10 starts at 100 - 10 = 90, and -500 is cut to the
  // whole file. An end past the file is cut to 99.
  const Case cases[] = {
      {std::nullopt, 200, 0, 99},
      {"bytes=0-", 206, 0, 99},
      {"bytes=90-200", 206, 90, 99},
      {"bytes=-10", 206, 90, 99},
      {"bytes=-500", 206, 0, 99},
      {"bytes=99-99", 206, 99, 99},
      {"  bytes=2-3  ", 206, 2, 3},
      {"\tbytes=2-3", 206, 2, 3},
      {"bytes=+2-+3", 206, 2, 3},
      {"bytes=100-", 416, 0, 0},
      {"bytes=18446744073709551615-", 416, 0, 0},
      {"bytes=10-5", 200, 0, 99},
      {"bytes=-0", 200, 0, 99},
      {"bytes=-", 200, 0, 99},
      {"bytes=5", 200, 0, 99},
      {"bytes=0-1,5-9", 200, 0, 99},
      {"bytes= 0-1", 200, 0, 99},
      {"Bytes=0-1", 200, 0, 99},
      {"bytes=+-3", 200, 0, 99},
      {"bytes=++1-3", 200, 0, 99},
      {"bytes=1--3", 200, 0, 99},
      {"bytes=18446744073709551616-", 200, 0, 99},  // 20 digits above 64 bits
      {"bytes=0-\x01", 200, 0, 99},
      {"bytes=0-1\xc3\xa9", 200, 0, 99},
  };
  for (const auto& c : cases) {
    MediaAnswer a = get(path, c.range);
    std::string label = c.range.value_or("(none)");
    ASSERT_EQ(a.status, c.status) << label;
    if (c.status == 200) {
      EXPECT_EQ(a.headers, ok_headers(mp4, 100)) << label;
      EXPECT_EQ(a.body, body) << label;
    } else if (c.status == 206) {
      EXPECT_EQ(a.headers, partial_headers(mp4, c.first, c.last, 100)) << label;
      EXPECT_EQ(a.body, body.substr(c.first, c.last - c.first + 1)) << label;
    } else {
      // A 416 puts Content-Range first, with "*" in place of a range, and carries no Content-Type
      // or Content-Length.
      EXPECT_EQ(a.headers, (HeaderList{{"Content-Range", "bytes */100"}, kAcao, kExpose})) << label;
      EXPECT_TRUE(a.body.empty());
    }
  }
}

TEST_F(MediaRequestTest, EmptyFile) {
  const std::string path = std::string("/") + kId + "/empty.bin";
  MediaAnswer whole = get(path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers, ok_headers("application/octet-stream", 0));
  EXPECT_EQ(whole.body, "");
  // With size 0 even offset 0 is past the end, so no range can be satisfied. The suffix form fails
  // too, although on a file with content it would be cut to fit.
  MediaAnswer r = get(path, "bytes=0-");
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.headers, (HeaderList{{"Content-Range", "bytes */0"}, kAcao, kExpose}));
  EXPECT_EQ(get(path, "bytes=-5").status, 416);
}

TEST_F(MediaRequestTest, ContentTypes) {
  const std::string base = std::string("/") + kId + "/";
  auto type = [&](const std::string& name) {
    for (const auto& h : get(base + name).headers)
      if (h.first == "Content-Type") return h.second;
    return std::string("(none)");
  };
  EXPECT_EQ(type("x.MP4"), "video/mp4");
  // Extensions match without regard to case, and a name with an unlisted extension or none gets
  // the generic binary type.
  EXPECT_EQ(type("notes.txt"), "application/octet-stream");
  EXPECT_EQ(type("cursor.json"), "application/json");
  EXPECT_EQ(content_type_for("a.webm"), "video/webm");
  EXPECT_EQ(content_type_for("a.m4v"), "video/mp4");
  EXPECT_EQ(content_type_for("a.PNG"), "image/png");
  EXPECT_EQ(content_type_for("a.jpeg"), "image/jpeg");
  EXPECT_EQ(content_type_for("a.JPG"), "image/jpeg");
  EXPECT_EQ(content_type_for("noext"), "application/octet-stream");
}

TEST_F(MediaRequestTest, BodyCapsOnALargeSparseFile) {
  const uint64_t size = 20971520;
  fs::path big = root / kId / "big.mp4";
  { std::ofstream(big, std::ios::binary).put('\0'); }
  // Growing the file by resizing gives it 20 MiB of length without writing that much data.
  fs::resize_file(big, size);
  const std::string path = std::string("/") + kId + "/big.mp4";

  // One range answer carries at most 8 MiB (8388608 bytes). The headers describe the shortened
  // piece, 0 to 8388607, but still give the full size after the slash, so a client can ask for the
  // rest.
  MediaAnswer r = get(path, "bytes=0-");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body.size(), 8388608u);
  EXPECT_EQ(r.headers, partial_headers("video/mp4", 0, 8388607, size));

  // Without a range the cap is 16 MiB, and Content-Length gives the capped length, not the file's
  // 20971520 bytes.
  MediaAnswer w = get(path);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body.size(), 16777216u);
  EXPECT_EQ(w.headers, ok_headers("video/mp4", 16777216));

  // The decision the streaming adapter uses names the whole range it may serve.
  MediaDecision d = decide_media_request(root, MediaRequest{path, "bytes=1000-"});
  EXPECT_EQ(d.status, 206);
  EXPECT_EQ(d.file_size, size);
  EXPECT_EQ(d.body_offset, 1000u);
  // The decision carries an already open descriptor along with the offset, so the caller can read
  // the body from it.
  EXPECT_TRUE(d.fd.valid());
  EXPECT_EQ(d.file, fs::canonical(big));
}

TEST_F(MediaRequestTest, OneInfoRecordPerRequest) {
  std::vector<std::string> lines;
  log::configure(log::parse_filter(std::string("info")), false);
  log::set_sink_for_tests([&](std::string_view line) { lines.emplace_back(line); });
  (void)get(std::string("/") + kId + "%2Fscreen.mp4", "bytes=0-1");
  (void)get("/x/%FF");
  // The sink refers to the local lines, so it is removed before the first ASSERT, which could
  // leave the function early.
  log::set_sink_for_tests(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("media:// 请求"), std::string::npos);
  // The path is logged as it was received, with %2F undecoded, and the refused second request is
  // logged too.
  EXPECT_NE(lines[0].find(std::string("path=/") + kId + "%2Fscreen.mp4"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("range=bytes=0-1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("status=206"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("path=/x/%FF"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("status=400"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace brivel::media
