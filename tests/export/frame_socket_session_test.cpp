// The raw frame path of an export with the real ffmpeg: the endpoint's transport is stood in
// by calling the handler the session gave it (the Qt WebSocket server itself is tested in the
// real app), so the gate, the reordering, the conversion and the encoder are the real ones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <lz4.h>

#include "export/export_commands.h"
#include "export/export_test_support.h"
#include "support/temp_dir.h"

namespace brivel::exporting {
namespace {
namespace fs = std::filesystem;
using brivel::testing::TempDir;
using brivel::testing::write_file;
using nlohmann::json;
using ::testing::HasSubstr;

struct Transport {
  FrameEndpointHandler handler;
  bool open = false;
  int opened = 0;
  std::atomic<int> told{0};  // the writer's calls for the clients to be told
};

// Stands in for the platform's endpoint: keeps the handler so the test can be the transport.
struct StandInEndpoint final : FrameEndpoint {
  explicit StandInEndpoint(std::shared_ptr<Transport> t) : transport(std::move(t)) {}
  uint16_t port() const override { return 40000; }
  void tell_clients() override { ++transport->told; }
  std::shared_ptr<Transport> transport;
};

std::string message(uint32_t index, uint32_t w, uint32_t h, uint32_t format, const std::vector<uint8_t>& pixels) {
  std::string m(kFrameHeaderBytes, '\0');
  for (int k = 0; k < 4; ++k) {
    uint32_t v = k == 0 ? index : k == 1 ? w : k == 2 ? h : format;
    for (int b = 0; b < 4; ++b) m[static_cast<size_t>(4 * k + b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  m.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
  return m;
}

// Marks a part message as not its frame's last.
void flag_part(std::string& m) { m[13] = static_cast<char>(static_cast<uint8_t>(m[13]) | (kFramePartFlag >> 8)); }

// A whole frame's message as the page sends it in parts of `part` pixel bytes: each with the
// frame's header, all but the last flagged.
std::vector<std::string> in_parts(const std::string& whole, size_t part) {
  std::vector<std::string> parts;
  for (size_t at = kFrameHeaderBytes; at < whole.size(); at += part) {
    std::string m = whole.substr(0, kFrameHeaderBytes) + whole.substr(at, part);
    if (at + part < whole.size()) flag_part(m);
    parts.push_back(std::move(m));
  }
  return parts;
}

// A solid RGBA frame whose red tells its index (k * 20).
std::vector<uint8_t> rgba_frame(uint32_t w, uint32_t h, uint32_t k) {
  std::vector<uint8_t> px(size_t{4} * w * h);
  for (size_t p = 0; p < px.size(); p += 4) {
    px[p] = static_cast<uint8_t>(k * 20);
    px[p + 1] = 60;
    px[p + 2] = 200;
    px[p + 3] = 255;
  }
  return px;
}

// A flat planar 4:2:0 frame whose luma tells its index (16 + k * 20), packed as one LZ4 block.
std::vector<uint8_t> packed_frame(uint32_t w, uint32_t h, uint32_t k, size_t planar_bytes = 0) {
  std::vector<uint8_t> planar(planar_bytes ? planar_bytes : size_t{w} * h + 2 * size_t{w / 2} * (h / 2), 128);
  std::fill_n(planar.begin(), std::min(planar.size(), size_t{w} * h), static_cast<uint8_t>(16 + k * 20));
  std::vector<uint8_t> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(planar.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(planar.data()), reinterpret_cast<char*>(packed.data()),
                                     static_cast<int>(planar.size()), static_cast<int>(packed.size()));
  packed.resize(static_cast<size_t>(n));
  return packed;
}
constexpr uint32_t kPacked = static_cast<uint32_t>(WirePixels::I420Lz4);

class FrameSocketSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "p1");
    fs::create_directories(out_);
    write_file(root_ / "p1/project.json", R"({"id":"p1","title":"Demo"})");
    services_.open_frame_endpoint = [t = transport_](FrameEndpointHandler h) -> Result<std::unique_ptr<FrameEndpoint>> {
      t->handler = std::move(h);
      t->open = true;
      ++t->opened;
      return std::unique_ptr<FrameEndpoint>(new StandInEndpoint(t));
    };
  }

  // begin_export, then the page's request for the endpoint; its answer.
  json begin(const std::string& format, uint32_t connections = 2) {
    fs::path chosen = out_ / ("Clip." + format);
    state_.lock()->target = ExportTarget{chosen, "p1", *parse_export_format(format)};
    auto begun = begin_export(state_, services_, "p1", format, kW, kH, 30, false);
    EXPECT_TRUE(begun) << begun.error();
    auto socket = open_export_frame_socket(state_, connections);
    EXPECT_TRUE(socket) << socket.error();
    return socket ? json(*socket) : json();
  }
  // begin() for `clients` connections, each admitted.
  void begin_with_clients(const std::string& format, uint32_t clients) {
    json address = begin(format, clients);
    for (uint32_t c = 0; c < clients; ++c) ASSERT_TRUE(transport_->handler.admit(address["token"], kPagesOrigin));
  }
  FrameReply send(const std::string& m, uint64_t connection = 1) {
    return transport_->handler.frame(connection, reinterpret_cast<const uint8_t*>(m.data()), m.size());
  }
  // The frames written once the writer's thread has caught up with `n` (or after 10 s).
  uint64_t written_soon(uint64_t n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (transport_->handler.status().written < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return transport_->handler.status().written;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static constexpr uint32_t kW = 64, kH = 48;
  TempDir dir_;
  fs::path root_ = dir_ / "projects";
  fs::path out_ = dir_ / "out";
  ExportState state_;
  ExportServices services_ = testing::services_for(root_);
  std::shared_ptr<Transport> transport_ = std::make_shared<Transport>();
};

TEST_F(FrameSocketSessionTest, OnlyTheTokenFromThePagesOriginUpToTheCountWhileTheSessionIsOpen) {
  json address = begin("mp4", 2);
  ASSERT_TRUE(address.is_object()) << address.dump();
  EXPECT_EQ(address["url"], "ws://127.0.0.1:40000/");
  const std::string token = address["token"];
  EXPECT_EQ(token.size(), 32u);  // 128 bits in hex
  auto& admit = transport_->handler.admit;
  EXPECT_FALSE(admit("", kPagesOrigin));
  EXPECT_FALSE(admit(std::string(32, '0'), kPagesOrigin));
  EXPECT_FALSE(admit(token, "http://127.0.0.1:8000"));
  EXPECT_TRUE(admit(token, kPagesOrigin));
  EXPECT_TRUE(admit(token, kPagesOrigin));
  EXPECT_FALSE(admit(token, kPagesOrigin)) << "one beyond the number asked for";

  // A second session has a token of its own; the first one's no longer counts.
  ASSERT_TRUE(abort_export(state_));
  EXPECT_FALSE(admit(token, kPagesOrigin)) << "after the session ended";
  json again = begin("mp4", 1);
  EXPECT_NE(again["token"], token);
  EXPECT_FALSE(transport_->handler.admit(token, kPagesOrigin));
  EXPECT_TRUE(transport_->handler.admit(again["token"], kPagesOrigin));
  ASSERT_TRUE(abort_export(state_));
}

TEST_F(FrameSocketSessionTest, FramesInAnyOrderBecomeTheFileInIndexOrder) {
  for (const char* format : {"mp4", "webm", "gif"}) {
    SCOPED_TRACE(format);
    json address = begin(format, 2);
    ASSERT_TRUE(transport_->handler.admit(address["token"], kPagesOrigin));
    const uint32_t n = 10;
    // Pairs swapped: 1 0 3 2 ...; a frame held for the one before it is not written, and the
    // writer tells the clients as frames go into the encoder, without another message.
    const int told_before = transport_->told.load();
    for (uint32_t k = 0; k < n; k += 2) {
      FrameReply first = send(message(k + 1, kW, kH, 1, rgba_frame(kW, kH, k + 1)));
      EXPECT_EQ(first.failure, "");
      EXPECT_LE(first.written, k);
      EXPECT_EQ(send(message(k, kW, kH, 1, rgba_frame(kW, kH, k))).failure, "");
      EXPECT_EQ(written_soon(k + 2), k + 2);
    }
    EXPECT_GE(transport_->told.load() - told_before, 1);
    EXPECT_THAT(write_export_frame(state_, "AAAA").error(), HasSubstr("本地连接"));
    auto done = finish_export(state_, services_);
    ASSERT_TRUE(done) << done.error();
    fs::path file = out_ / (std::string("Clip.") + format);
    EXPECT_EQ(*done, json(file.string()));
    EXPECT_FALSE(transport_->handler.admit(address["token"], kPagesOrigin));
    if (std::string(format) != "mp4") continue;
    // Each frame's red, decoded with the tagged matrix, is its own index's.
    auto rgb = proc::run_to_completion("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", file.string(), "-vf",
                                                  "scale=in_color_matrix=bt601:in_range=tv,format=rgb24", "-f",
                                                  "rawvideo", "-"});
    ASSERT_TRUE(rgb && rgb->code == 0);
    const size_t frame = size_t{kW} * kH * 3;
    ASSERT_EQ(rgb->out.size(), n * frame);
    for (uint32_t k = 0; k < n; ++k) {
      const auto at = static_cast<unsigned char>(rgb->out[k * frame + (kH / 2 * kW + kW / 2) * 3]);
      EXPECT_NEAR(at, k * 20, 4) << "frame " << k;
    }
  }
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"Clip.gif", "Clip.mp4", "Clip.webm"}));
}

TEST_F(FrameSocketSessionTest, FramesInPartsFromInterleavedConnectionsBecomeWholeFrames) {
  begin_with_clients("mp4", 2);
  const uint32_t n = 6;
  // Connection 1 sends the odd frames, connection 2 the even ones, their parts taking turns;
  // the parts of uneven sizes, and one frame whole among them.
  for (uint32_t k = 0; k < n; k += 2) {
    auto odd = in_parts(message(k + 1, kW, kH, 1, rgba_frame(kW, kH, k + 1)), 5000);
    auto even = k == 2 ? std::vector<std::string>{message(k, kW, kH, 1, rgba_frame(kW, kH, k))}
                       : in_parts(message(k, kW, kH, 1, rgba_frame(kW, kH, k)), 4096);
    FrameReply last;
    for (size_t m = 0; m < std::max(odd.size(), even.size()); ++m) {
      if (m < odd.size()) last = send(odd[m], 1);
      EXPECT_EQ(last.failure, "");
      if (m < even.size()) last = send(even[m], 2);
      EXPECT_EQ(last.failure, "");
    }
    EXPECT_EQ(written_soon(k + 2), k + 2) << "after frame " << k + 1;
  }
  auto done = finish_export(state_, services_);
  ASSERT_TRUE(done) << done.error();
  auto rgb = proc::run_to_completion("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", (out_ / "Clip.mp4").string(),
                                                "-vf", "scale=in_color_matrix=bt601:in_range=tv,format=rgb24", "-f",
                                                "rawvideo", "-"});
  ASSERT_TRUE(rgb && rgb->code == 0);
  const size_t frame = size_t{kW} * kH * 3;
  ASSERT_EQ(rgb->out.size(), n * frame);
  for (uint32_t k = 0; k < n; ++k)
    EXPECT_NEAR(static_cast<unsigned char>(rgb->out[k * frame + (kH / 2 * kW + kW / 2) * 3]), k * 20, 4) << "frame " << k;
}

TEST_F(FrameSocketSessionTest, PackedFramesWholeAndInPartsUnpackIntoTheFile) {
  begin_with_clients("mp4", 2);
  const uint32_t n = 6;
  // Connection 1 sends the odd frames in parts of 7 bytes (a packed frame's length is known
  // only at its last part), connection 2 the even ones whole; a plain frame among them.
  for (uint32_t k = 0; k < n; k += 2) {
    auto odd = in_parts(message(k + 1, kW, kH, kPacked, packed_frame(kW, kH, k + 1)), 7);
    ASSERT_GT(odd.size(), 2u);
    for (const auto& m : odd) EXPECT_EQ(send(m, 1).failure, "");
    std::string even = message(k, kW, kH, kPacked, packed_frame(kW, kH, k));
    if (k == 2) {
      std::vector<uint8_t> plain(size_t{kW} * kH + 2 * size_t{kW / 2} * (kH / 2), 128);
      std::fill_n(plain.begin(), kW * kH, static_cast<uint8_t>(16 + k * 20));
      even = message(k, kW, kH, static_cast<uint32_t>(WirePixels::I420), plain);
    }
    EXPECT_EQ(send(even, 2).failure, "");
    EXPECT_EQ(written_soon(k + 2), k + 2) << "after frame " << k + 1;
  }
  auto done = finish_export(state_, services_);
  ASSERT_TRUE(done) << done.error();
  // The decoded planes as they are, so the luma is the one sent.
  auto luma = proc::run_to_completion("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", (out_ / "Clip.mp4").string(),
                                                 "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
  ASSERT_TRUE(luma && luma->code == 0);
  const size_t frame = size_t{kW} * kH * 3 / 2;
  ASSERT_EQ(luma->out.size(), n * frame);
  for (uint32_t k = 0; k < n; ++k)
    EXPECT_NEAR(static_cast<unsigned char>(luma->out[k * frame + kH / 2 * kW + kW / 2]), 16 + k * 20, 3) << "frame " << k;
}

TEST_F(FrameSocketSessionTest, ABadFrameFailsTheExportWithItsMessageAndLeavesNoFile) {
  const auto good = [](uint32_t i) { return message(i, kW, kH, 1, rgba_frame(kW, kH, i)); };
  const auto parts = [&](uint32_t i) { return in_parts(good(i), 4000); };
  const auto flagged = [](std::string m) {
    flag_part(m);
    return m;
  };
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string bad;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"a duplicate index", {good(0)}, good(0), "序号重复"},
      {"an index held already", {good(2)}, good(2), "序号重复"},
      {"an index beyond the window", {}, good(static_cast<uint32_t>(kFrameReorderWindow)), "超出范围"},
      {"the wrong size", {}, message(0, kW * 2, kH, 1, rgba_frame(kW * 2, kH, 0)), "尺寸不符"},
      {"a short payload", {}, good(0).substr(0, 100), "长度不符"},
      {"a short header", {}, good(0).substr(0, 10), "过短"},
      {"an unknown pixel format", {}, message(0, kW, kH, 9, rgba_frame(kW, kH, 0)), "像素格式"},
      {"another frame before a frame's last part", {parts(0)[0]}, good(1), "过短"},
      {"another frame's part before a frame's last part", {parts(0)[0]}, parts(1)[0], "过短"},
      {"parts beyond the frame's size", {parts(0)[0], parts(0)[1], parts(0)[2]}, flagged(parts(0)[3]), "长度不符"},
      {"a last part short", {parts(0)[0], parts(0)[1], parts(0)[2]}, parts(0)[3].substr(0, 100), "长度不符"},
      {"a first part of the wrong size", {}, flagged(message(0, kW * 2, kH, 1, rgba_frame(4, 4, 0))), "尺寸不符"},
      {"a packed frame with no bytes", {}, message(0, kW, kH, kPacked, {}), "长度不符"},
      {"a packed frame longer than LZ4 can make it",
       {},
       message(0, kW, kH, kPacked, std::vector<uint8_t>(frame_message_bytes(kW, kH, WirePixels::I420Lz4), 0)),
       "长度不符"},
      {"a packed frame that is not LZ4", {}, message(0, kW, kH, kPacked, std::vector<uint8_t>(100, 0xFF)), "已损坏"},
      {"a packed frame that unpacks short", {}, message(0, kW, kH, kPacked, packed_frame(kW, kH, 0, 1000)), "解压后 1000"},
      {"a packed frame that unpacks long", {}, message(0, kW, kH, kPacked, packed_frame(kW, kH, 0, 9000)), "无法解压"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json address = begin("mp4", 1);
    ASSERT_TRUE(transport_->handler.admit(address["token"], kPagesOrigin));
    for (const auto& m : c.before) EXPECT_EQ(send(m).failure, "");
    FrameReply r = send(c.bad);
    EXPECT_THAT(r.failure, HasSubstr(c.says));
    // The intake stays failed: a good frame after it changes nothing.
    EXPECT_EQ(send(good(5)).failure, r.failure);
    auto done = finish_export(state_, services_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), r.failure);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(FrameSocketSessionTest, AFinishWithAFrameMissingFailsAndLeavesNoFile) {
  json address = begin("mp4", 1);
  ASSERT_TRUE(transport_->handler.admit(address["token"], kPagesOrigin));
  EXPECT_EQ(send(message(0, kW, kH, 2, rgba_frame(kW, kH, 0))).failure, "");
  EXPECT_EQ(written_soon(1), 1u);
  EXPECT_EQ(send(message(2, kW, kH, 2, rgba_frame(kW, kH, 2))).failure, "");
  EXPECT_EQ(transport_->handler.status().written, 1u) << "frame 2 waits for frame 1";
  auto done = finish_export(state_, services_);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(), HasSubstr("不完整"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  // A frame whose last part never came.
  address = begin("mp4", 1);
  ASSERT_TRUE(transport_->handler.admit(address["token"], kPagesOrigin));
  EXPECT_EQ(send(in_parts(message(0, kW, kH, 2, rgba_frame(kW, kH, 0)), 4000)[0]).failure, "");
  done = finish_export(state_, services_);
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error(), HasSubstr("过短"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(FrameSocketSessionTest, WithoutAnEndpointThePageSendsPngsAsBefore) {
  services_.open_frame_endpoint = [](FrameEndpointHandler) -> Result<std::unique_ptr<FrameEndpoint>> {
    return err("no port");
  };
  EXPECT_EQ(begin("mp4"), json(nullptr));
  for (const auto& f : testing::make_png_frames(dir_ / "frames", kW, kH, 3)) {
    auto r = write_export_frame(state_, testing::b64_of(testing::read_bytes(f)));
    ASSERT_TRUE(r) << r.error();
  }
  auto done = finish_export(state_, services_);
  ASSERT_TRUE(done) << done.error();
}

TEST_F(FrameSocketSessionTest, PngFramesStillWorkWhileTheEndpointIsOpenButUnasked) {
  state_.lock()->target = ExportTarget{out_ / "Clip.mp4", "p1", ExportFormat::Mp4};
  ASSERT_TRUE(begin_export(state_, services_, "p1", "mp4", kW, kH, 30, false));
  EXPECT_TRUE(transport_->open);
  for (const auto& f : testing::make_png_frames(dir_ / "frames", kW, kH, 3)) {
    auto r = write_export_frame(state_, testing::b64_of(testing::read_bytes(f)));
    ASSERT_TRUE(r) << r.error();
  }
  // Once a PNG frame is in, the encoder cannot change its input any more.
  EXPECT_FALSE(open_export_frame_socket(state_, 1));
  auto done = finish_export(state_, services_);
  ASSERT_TRUE(done) << done.error();
}

}  // namespace
}  // namespace brivel::exporting
