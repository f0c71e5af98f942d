/*
 * Turns a ProjectManifest into the text of project.json, puts that text on disk by way of a
 * temporary file, and reads such text back. The writer joins strings by hand while the reader goes
 * through strict_json tables of keys, so the two share no list: a key added or respelled on one
 * side needs the same change on the other. A key that existing files lack has to be entered as
 * optional in the reader's table, or those files stop loading.
 */
#include "recorder/finalize/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "util/number_format.h"
#include "util/strict_json.h"
#include "util/text_file.h"

namespace brivel::recorder {
namespace sj = strict_json;

double duration_secs_for(uint64_t frames_encoded, uint32_t fps) {
  return static_cast<double>(frames_encoded) / static_cast<double>(std::max<uint32_t>(fps, 1));
}

std::string project_manifest_json(const ProjectManifest& m) {
  const CaptureInfo& c = m.capture;
  // std::to_string on a bool would give 1 or 0 instead of JSON's true and false.
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string s = "{\n";
  s += "  \"schemaVersion\": " + std::to_string(m.schema_version) + ",\n";
  s += "  \"id\": " + json_string(m.id) + ",\n";
  s += "  \"title\": " + json_string(m.title) + ",\n";
  s += "  \"createdAt\": " + json_string(m.created_at) + ",\n";
  s += "  \"capture\": {\n";
  s += "    \"fps\": " + std::to_string(c.fps) + ",\n";
  s += "    \"width\": " + std::to_string(c.width) + ",\n";
  s += "    \"height\": " + std::to_string(c.height) + ",\n";
  s += "    \"durationSecs\": " + format_json_float(c.duration_secs) + ",\n";
  s += "    \"framesEncoded\": " + std::to_string(c.frames_encoded) + ",\n";
  s += "    \"framesDropped\": " + std::to_string(c.frames_dropped) + ",\n";
  s += std::string("    \"hasCursorTrack\": ") + flag(c.has_cursor_track) + ",\n";
  s += std::string("    \"hasAudio\": ") + flag(c.has_audio) + ",\n";
  s += std::string("    \"hasCamera\": ") + flag(c.has_camera) + "\n";
  s += "  }\n}";
  return s;
}

Status write_project_manifest(const std::filesystem::path& path, const ProjectManifest& manifest) {
  std::filesystem::path temp = path;
  // Swaps the old extension for the new one, so project.json becomes project.json.tmp in the same
  // folder; rename cannot move a file across file systems.
  temp.replace_extension("json.tmp");
  if (Status w = write_text_file(temp, project_manifest_json(manifest), true); !w) return w;
  // POSIX rename replaces an existing target in one step. errno is read at once, before another
  // call can change it.
  if (std::rename(temp.c_str(), path.c_str()) != 0) return err(std::system_category().message(errno));
  return {};
}

namespace {

// The bool in each entry says whether the key must be there; a missing optional key leaves its
// field as it was.
sj::MaybeError read_capture(const sj::Value& v, CaptureInfo& c) {
  return sj::read_record(
      v, "struct CaptureInfo",
      {
          {"fps", true, [&](const sj::Value& x) { return sj::read_u32(x, c.fps); }},
          {"width", true, [&](const sj::Value& x) { return sj::read_u32(x, c.width); }},
          {"height", true, [&](const sj::Value& x) { return sj::read_u32(x, c.height); }},
          {"durationSecs", true, [&](const sj::Value& x) { return sj::read_f64(x, c.duration_secs); }},
          {"framesEncoded", true, [&](const sj::Value& x) { return sj::read_u64(x, c.frames_encoded); }},
          {"framesDropped", true, [&](const sj::Value& x) { return sj::read_u64(x, c.frames_dropped); }},
          {"hasCursorTrack", true, [&](const sj::Value& x) { return sj::read_bool(x, c.has_cursor_track); }},
          {"hasAudio", false, [&](const sj::Value& x) { return sj::read_bool(x, c.has_audio); }},
          {"hasCamera", false, [&](const sj::Value& x) { return sj::read_bool(x, c.has_camera); }},
      });
}

sj::MaybeError read_manifest(const sj::Value& v, ProjectManifest& m) {
  // Starts from the defaults, so optional keys that are absent read as false and not as values the
  // caller's object held before.
  m = ProjectManifest{};
  return sj::read_record(
      v, "struct ProjectManifest",
      {
          {"schemaVersion", true, [&](const sj::Value& x) { return sj::read_u32(x, m.schema_version); }},
          {"id", true, [&](const sj::Value& x) { return sj::read_string(x, m.id); }},
          {"title", true, [&](const sj::Value& x) { return sj::read_string(x, m.title); }},
          {"createdAt", true, [&](const sj::Value& x) { return sj::read_string(x, m.created_at); }},
          {"capture", true, [&](const sj::Value& x) { return read_capture(x, m.capture); }},
      });
}

}  // namespace

Result<ProjectManifest> parse_project_manifest(std::string_view text) {
  return sj::read_document<ProjectManifest>(text, read_manifest);
}

}  // namespace brivel::recorder
