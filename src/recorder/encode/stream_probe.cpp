/*
 * Runs ffprobe on a media file and turns its JSON answer into StreamFacts, or into an error when
 * the answer is not good enough. probe_video_streams handles the process and its failures, while
 * parse_stream_facts judges the text alone and needs no process. The small helpers read single
 * members and treat a missing or wrongly typed one as absent, so malformed JSON ends as nullopt.
 */
#include "recorder/encode/stream_probe.h"

#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proc/process.h"
#include "proc/sidecar.h"
#include "util/number_format.h"

namespace brivel::recorder {
namespace {

// A JSON string holding a 64-bit float; one leading "+" is allowed as in ffprobe's own parsers.
std::optional<double> float_member(const nlohmann::json& stream, const char* key) {
  // A JSON number is refused here as well as a missing key, because only a string is accepted.
  auto it = stream.find(key);
  if (it == stream.end() || !it->is_string()) return std::nullopt;
  std::string_view text = it->get_ref<const std::string&>();
  // "+1.5" becomes "1.5", but "+-1" and "++1" keep their plus, so stripping cannot turn a doubled
  // sign into an acceptable number.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return parse_double(text);
}

// A JSON string holding an unsigned decimal: an optional "+", digits only.
std::optional<uint64_t> count_member(const nlohmann::json& stream, const char* key) {
  auto it = stream.find(key);
  if (it == stream.end() || !it->is_string()) return std::nullopt;
  std::string_view text = it->get_ref<const std::string&>();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The digit check refuses signs, spaces and text such as "N/A" before parse_u64 sees them.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return parse_u64(text);
}

bool is_stream_of(const nlohmann::json& stream, std::string_view type) {
  if (!stream.is_object()) return false;
  auto it = stream.find("codec_type");
  return it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

}  // namespace

MediaTools MediaTools::resolve() {
  return {proc::resolve_sidecar("brivel-ffmpeg", "ffmpeg"), proc::resolve_sidecar("brivel-ffprobe", "ffprobe")};
}

std::string unconfirmed_timeline_message(const std::filesystem::path& path) {
  return "无法确认完整视频时间轴，保留原文件：" + path.string();
}

std::optional<StreamFacts> parse_stream_facts(const std::string& ffprobe_json) {
  // With false as the last argument, bad JSON yields a discarded value instead of an exception.
  nlohmann::json doc = nlohmann::json::parse(ffprobe_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto streams = doc.find("streams");
  if (streams == doc.end() || !streams->is_array()) return std::nullopt;

  // Both pointers refer into doc and are valid only while it lives. The first stream of each type
  // wins, even if its members turn out unreadable and a later stream's would not.
  const nlohmann::json* video = nullptr;
  const nlohmann::json* audio = nullptr;
  for (const auto& s : *streams) {
    if (!video && is_stream_of(s, "video")) video = &s;
    if (!audio && is_stream_of(s, "audio")) audio = &s;
  }
  if (!video) return std::nullopt;
  std::optional<double> duration = float_member(*video, "duration");
  std::optional<uint64_t> frames = count_member(*video, "nb_frames");
  if (!duration || !frames) return std::nullopt;
  // NaN compares false with <= 0, so isfinite is needed to reject it.
  if (!std::isfinite(*duration) || *duration <= 0 || *frames == 0) return std::nullopt;

  StreamFacts facts;
  facts.video_duration = *duration;
  facts.video_frames = *frames;
  facts.has_audio_stream = audio != nullptr;
  // An audio stream with an unreadable duration still sets has_audio_stream and leaves
  // audio_duration empty; it does not fail the parse.
  if (audio) facts.audio_duration = float_member(*audio, "duration");
  return facts;
}

Result<StreamFacts> probe_video_streams(const std::filesystem::path& path, const std::string& ffprobe,
                                        const proc::RunLimit& limit) {
  const auto allowed = limit.for_units(proc::mebibytes_of({path}));
  auto run = proc::run_to_completion(
      ffprobe, {"-v", "error", "-show_entries", "stream=codec_type,duration,nb_frames", "-of", "json", path.string()},
      allowed);
  if (!run) return wrap_io_error(run.error());
  // The timeout is tested before the exit code so that a killed probe gets its own message.
  if (run->timed_out)
    return Error::encoder("读取视频信息超时（" + proc::seconds_text(allowed) + "），已终止：" + path.string());
  if (run->code != 0) return Error::encoder(unconfirmed_timeline_message(path));
  std::optional<StreamFacts> facts = parse_stream_facts(run->out);
  if (!facts) return Error::encoder(unconfirmed_timeline_message(path));
  return *facts;
}

Result<StreamFacts> probe_video_streams(const std::filesystem::path& path) {
  return probe_video_streams(path, proc::resolve_sidecar("brivel-ffprobe", "ffprobe"));
}

}  // namespace brivel::recorder
