/*
 * Converts a cursor track to compact JSON and back. Writing builds the whole text in one string
 * and hands it to the file helper. Reading goes through tables of named fields, each with a small
 * reader that stores straight into the track being filled, nested from the track to its rectangle
 * and to each sample. Both directions use the same event names, so the two name functions must
 * stay in step.
 */
#include "recorder/cursor/cursor_track.h"

#include <cmath>
#include <limits>

#include "util/number_format.h"
#include "util/strict_json.h"
#include "util/text_file.h"

namespace brivel::recorder {
namespace sj = strict_json;

const char* cursor_event_name(CursorEventKind kind) {
  switch (kind) {
    case CursorEventKind::Move: return "move";
    case CursorEventKind::Down: return "down";
    case CursorEventKind::Up: return "up";
  }
  // Reached only by a value outside the enum; it keeps the function returning a valid string.
  return "move";
}

std::optional<CursorEventKind> cursor_event_from_name(std::string_view name) {
  if (name == "move") return CursorEventKind::Move;
  if (name == "down") return CursorEventKind::Down;
  if (name == "up") return CursorEventKind::Up;
  return std::nullopt;
}

std::string cursor_track_json(const CursorTrack& track) {
  const CaptureRect& r = track.capture_rect;
  std::string s;
  // A size guess that saves regrowing the string: 1000 samples reserve 64096 bytes. A longer text
  // still fits, since the string grows as needed.
  s.reserve(96 + track.samples.size() * 64);
  s += "{\"captureRect\":{\"x\":" + format_json_float(r.x) + ",\"y\":" + format_json_float(r.y) +
       ",\"width\":" + format_json_float(r.width) + ",\"height\":" + format_json_float(r.height) + "}";
  s += ",\"scaleFactor\":" + format_json_float(track.scale_factor);
  s += ",\"samples\":[";
  bool first = true;
  for (const CursorSample& p : track.samples) {
    if (!first) s += ',';
    first = false;
    s += "{\"t\":";
    s += format_json_float(p.t);
    s += ",\"x\":";
    s += format_json_float(p.x);
    s += ",\"y\":";
    s += format_json_float(p.y);
    s += ",\"kind\":\"";
    s += cursor_event_name(p.kind);
    s += "\"}";
  }
  s += "]}";
  return s;
}

Status write_cursor_track_file(const std::filesystem::path& path, const CursorTrack& track) {
  return write_text_file(path, cursor_track_json(track), false);
}

namespace {

// A number, or null for one that was not finite when written.
std::function<sj::MaybeError(const sj::Value&)> number_into(double& out) {
  // The reader keeps a reference to `out`, so that number must outlive it; here each one sits in
  // the record being filled by the same call.
  return [&out](const sj::Value& v) -> sj::MaybeError {
    if (v.kind == sj::Kind::Null) {
      out = std::numeric_limits<double>::quiet_NaN();
      return std::nullopt;
    }
    return sj::read_f64(v, out);
  };
}

sj::MaybeError read_sample(const sj::Value& v, CursorSample& p) {
  return sj::read_record(v, "struct CursorSample",
                         {
                             {"t", true, number_into(p.t)},
                             {"x", true, number_into(p.x)},
                             {"y", true, number_into(p.y)},
                             {"kind", true,
                              [&p](const sj::Value& k) -> sj::MaybeError {
                                std::string name;
                                if (auto e = sj::read_string(k, name)) return e;
                                auto kind = cursor_event_from_name(name);
                                // An unknown name is an error here, while the journal reader drops
                                // such a sample and goes on. The error carries the value's own
                                // position.
                                if (!kind)
                                  return sj::ReadError{"unknown variant `" + name + "`, expected one of `move`, `down`, `up`",
                                                       k.begin};
                                p.kind = *kind;
                                return std::nullopt;
                              }},
                         });
}

sj::MaybeError read_track(const sj::Value& v, CursorTrack& t) {
  CaptureRect& r = t.capture_rect;
  return sj::read_record(
      v, "struct CursorTrack",
      {
          {"captureRect", true,
           [&r](const sj::Value& x) {
             return sj::read_record(x, "struct CaptureRect",
                                    {{"x", true, number_into(r.x)},
                                     {"y", true, number_into(r.y)},
                                     {"width", true, number_into(r.width)},
                                     {"height", true, number_into(r.height)}});
           }},
          {"scaleFactor", true, number_into(t.scale_factor)},
          {"samples", true,
           [&t](const sj::Value& x) {
             // Emptied first, so samples the track already held do not mix with those read.
             t.samples.clear();
             return sj::read_list(x, "a sequence", [&t](const sj::Value& item) {
               CursorSample p;
               auto e = read_sample(item, p);
               // A sample joins the list only once it was read without error; the error itself
               // goes back to read_list.
               if (!e) t.samples.push_back(p);
               return e;
             });
           }},
      });
}

}  // namespace

Result<CursorTrack> parse_cursor_track(std::string_view text) {
  return sj::read_document<CursorTrack>(text, read_track);
}

}  // namespace brivel::recorder
