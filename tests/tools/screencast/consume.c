// A ScreenCast consumer for tests (not part of the app): takes a PipeWire remote a portal gave
// (its fd) and reads a video node's buffers as any client would, asking for cursor metadata,
// then writes what it saw as JSON: the format, per buffer a checksum and the cursor metadata,
// and how the stream ended.
//
//   brivel_screencast_consume --fd FD --node ID --out OUT.json [--frames N] [--timeout S] [--raw FILE]
//
// --frames 0 reads until the stream ends. --raw keeps the last picture (rows of width * 4 bytes).
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

// One record per counted buffer, zeroed before it is filled: size 0 means no picture data, cursor
// false means no valid cursor metadata, and bitmap_format 0 means no bitmap to report.
struct seen_buffer {
  uint64_t checksum;
  uint32_t size;
  bool cursor;
  int32_t x, y, hot_x, hot_y;
  uint32_t bitmap_format, bitmap_w, bitmap_h;
  uint64_t bitmap_checksum;
  double at_s;
};

// The state that main and the callbacks share, passed to each callback as its data pointer. It
// lives on main's stack, so the stream, core and loop must be torn down before main returns.
struct consumer {
  struct pw_main_loop *loop;
  struct pw_context *context;
  struct pw_core *core;
  struct pw_registry *registry;
  struct spa_hook core_listener, registry_listener, stream_listener;
  struct pw_stream *stream;
  uint32_t node;
  int wanted;
  struct spa_video_info_raw format;
  bool have_format;
  struct seen_buffer *seen;
  int count, capacity;
  const char *ended;
  const char *raw_path;
  uint8_t *last;
  size_t last_size;
  double start_s;
  char error[256];
};

// The monotonic clock keeps intervals right when the wall clock is changed.
static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// XORs in each byte and then multiplies, wrapping modulo 2^64, so the order of the bytes counts as
// well as their values. Compare results only with ones made from the same start value and
// multiplier; n of 0 gives the start value.
static uint64_t fnv1a(const uint8_t *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The first reason is kept: a later disconnect or state change cannot replace "frames", for
// example.
static void finish(struct consumer *c, const char *why) {
  if (!c->ended) c->ended = why;
  pw_main_loop_quit(c->loop);
}

static void on_process(void *data) {
  struct consumer *c = data;
  struct pw_buffer *b = pw_stream_dequeue_buffer(c->stream);
  // Null means that no buffer is ready. One that was dequeued must be queued again on every way
  // out, or the stream runs short of buffers.
  if (!b) return;
  if (c->ended) {  // the loop ends after this turn: what still comes is not counted
    pw_stream_queue_buffer(c->stream, b);
    return;
  }
  struct spa_buffer *buf = b->buffer;
  struct spa_data *d = &buf->datas[0];
  // Grows 0, 64, 128, 256 and so on. realloc may move the array, so the pointer to the new entry
  // is taken afterwards.
  if (c->count == c->capacity) {
    c->capacity = c->capacity ? c->capacity * 2 : 64;
    c->seen = realloc(c->seen, sizeof(*c->seen) * (size_t)c->capacity);
  }
  struct seen_buffer *s = &c->seen[c->count];
  memset(s, 0, sizeof(*s));
  s->at_s = now_s() - c->start_s;
  // A buffer may carry metadata without a picture; it still counts, with size and checksum left at
  // 0.
  if (d->data && d->chunk->size > 0) {
    const uint8_t *pixels = SPA_PTROFF(d->data, d->chunk->offset, const uint8_t);
    s->size = d->chunk->size;
    s->checksum = fnv1a(pixels, d->chunk->size);
    if (c->raw_path) {
      // Allocates again only when the size changes. Buffers without picture data do not get here,
      // so the last real picture is kept.
      if (c->last_size != d->chunk->size) {
        free(c->last);
        c->last = malloc(d->chunk->size);
        c->last_size = d->chunk->size;
      }
      memcpy(c->last, pixels, d->chunk->size);
    }
  }
  struct spa_meta_cursor *mc = spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(*mc));
  // A valid cursor has a nonzero id; otherwise the metadata block says nothing about the pointer.
  if (mc && spa_meta_cursor_is_valid(mc)) {
    s->cursor = true;
    s->x = mc->position.x;
    s->y = mc->position.y;
    s->hot_x = mc->hotspot.x;
    s->hot_y = mc->hotspot.y;
    // The offset counts from the start of the cursor struct. A smaller one, such as 0, means that
    // this buffer brings no bitmap, only a position.
    if (mc->bitmap_offset >= sizeof(*mc)) {
      struct spa_meta_bitmap *bm = SPA_PTROFF(mc, mc->bitmap_offset, struct spa_meta_bitmap);
      s->bitmap_format = bm->format;
      s->bitmap_w = bm->size.width;
      s->bitmap_h = bm->size.height;
      // Here the offset counts from the bitmap struct. The checksum covers stride * height bytes,
      // so any row padding is included.
      if (bm->offset >= sizeof(*bm))
        s->bitmap_checksum =
            fnv1a(SPA_PTROFF(bm, bm->offset, const uint8_t), (size_t)bm->stride * bm->size.height);
    }
  }
  c->count++;
  pw_stream_queue_buffer(c->stream, b);
  // Checked after the buffer has gone back. A wanted count of 0 or less never ends the run here.
  if (c->wanted > 0 && c->count >= c->wanted) finish(c, "frames");
}

static void on_param_changed(void *data, uint32_t id, const struct spa_pod *param) {
  struct consumer *c = data;
  // A null param means that the format was cleared; the last one parsed is kept for the report.
  if (id != SPA_PARAM_Format || !param) return;
  if (spa_format_video_raw_parse(param, &c->format) < 0) return;
  c->have_format = true;
  // Ask for the cursor metadata as a desktop client does: any bitmap up to 64x64.
  uint8_t storage[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const struct spa_pod *params[2];
  // Room for both structs plus four bytes per pixel: 4 bytes for a 1x1 bitmap, 16384 for 64x64.
  // The range below names the largest as its default.
  int smallest = (int)(sizeof(struct spa_meta_cursor) + sizeof(struct spa_meta_bitmap) + 1 * 1 * 4);
  int largest = (int)(sizeof(struct spa_meta_cursor) + sizeof(struct spa_meta_bitmap) + 64 * 64 * 4);
  params[0] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                         SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                         SPA_POD_CHOICE_RANGE_Int(largest, smallest, largest));
  params[1] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                         SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                         SPA_POD_Int(sizeof(struct spa_meta_header)));
  // The pods point into storage on this stack frame, so they must be handed over before returning.
  pw_stream_update_params(c->stream, params, 2);
}

static void on_state_changed(void *data, enum pw_stream_state old, enum pw_stream_state state, const char *error) {
  (void)old;
  struct consumer *c = data;
  if (state == PW_STREAM_STATE_ERROR) {
    // Copied, because the message belongs to the library and is needed after the loop ends.
    snprintf(c->error, sizeof(c->error), "%s", error ? error : "");
    finish(c, "error");
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    finish(c, "unconnected");
  }
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

static void on_global_remove(void *data, uint32_t id) {
  struct consumer *c = data;
  // The registry reports the removal of other objects too; only the node being read ends the run.
  if (id == c->node) finish(c, "node-removed");
}

static const struct pw_registry_events registry_events = {
    PW_VERSION_REGISTRY_EVENTS,
    .global_remove = on_global_remove,
};

static void on_core_error(void *data, uint32_t id, int seq, int res, const char *message) {
  (void)seq;
  struct consumer *c = data;
  // EPIPE on the core object means the connection itself is gone. Errors on other objects do not
  // end the run here.
  if (id == PW_ID_CORE && res == -EPIPE) {
    snprintf(c->error, sizeof(c->error), "%s", message ? message : "");
    finish(c, "disconnected");
  }
}

static const struct pw_core_events core_events = {
    PW_VERSION_CORE_EVENTS,
    .error = on_core_error,
};

static void on_timeout(void *data, uint64_t expirations) {
  (void)expirations;
  finish(data, "timeout");
}

static void on_signal(void *data, int signal_number) {
  (void)signal_number;
  finish(data, "signal");
}

static void write_json(const struct consumer *c, FILE *f) {
  fprintf(f, "{\"ended\":\"%s\",\"error\":\"", c->ended ? c->ended : "");
  // Quotes, backslashes and control characters are dropped, not escaped, which keeps the string
  // well-formed.
  for (const char *p = c->error; *p; p++)
    if (*p != '"' && *p != '\\' && (unsigned char)*p >= 0x20) fputc(*p, f);
  fprintf(f, "\",");
  if (c->have_format)
    fprintf(f, "\"format\":{\"video_format\":%u,\"bgrx\":%s,\"width\":%u,\"height\":%u,\"rate_num\":%u,\"rate_denom\":%u},",
            c->format.format, c->format.format == SPA_VIDEO_FORMAT_BGRx ? "true" : "false", c->format.size.width,
            c->format.size.height, c->format.framerate.num, c->format.framerate.denom);
  fprintf(f, "\"buffers\":[");
  for (int i = 0; i < c->count; i++) {
    const struct seen_buffer *s = &c->seen[i];
    // The checksum is written as 16 hex digits in a string, since many JSON readers hold numbers
    // as doubles and lose digits above 2^53.
    fprintf(f, "%s{\"at\":%.4f,\"size\":%u,\"checksum\":\"%016llx\"", i ? "," : "", s->at_s, s->size,
            (unsigned long long)s->checksum);
    if (s->cursor) {
      fprintf(f, ",\"cursor\":{\"x\":%d,\"y\":%d,\"hotspot_x\":%d,\"hotspot_y\":%d", s->x, s->y, s->hot_x, s->hot_y);
      // Without a bitmap the key is left out, so a reader can tell "position only" from a new
      // cursor image.
      if (s->bitmap_format)
        fprintf(f, ",\"bitmap\":{\"argb\":%s,\"width\":%u,\"height\":%u,\"checksum\":\"%016llx\"}",
                s->bitmap_format == SPA_VIDEO_FORMAT_ARGB ? "true" : "false", s->bitmap_w, s->bitmap_h,
                (unsigned long long)s->bitmap_checksum);
      fprintf(f, "}");
    }
    fprintf(f, "}");
  }
  fprintf(f, "]}\n");
}

// Returns 2, so bad arguments differ from the 1 given when the output file cannot be opened.
static int usage(void) {
  fprintf(stderr, "usage: brivel_screencast_consume --fd FD --node ID --out OUT.json [--frames N] [--timeout S] [--raw FILE]\n");
  return 2;
}

int main(int argc, char **argv) {
  struct consumer c = {.wanted = 30};
  int fd = -1;
  double timeout_s = 30;
  const char *out_path = NULL;
  // Reads option and value in pairs and stops before an option without a value; the parity check
  // below catches that one.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--fd") == 0) fd = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--node") == 0) c.node = (uint32_t)strtoul(argv[i + 1], NULL, 10);
    else if (strcmp(argv[i], "--frames") == 0) c.wanted = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--timeout") == 0) timeout_s = atof(argv[i + 1]);
    else if (strcmp(argv[i], "--out") == 0) out_path = argv[i + 1];
    else if (strcmp(argv[i], "--raw") == 0) c.raw_path = argv[i + 1];
    else return usage();
  }
  // The program name plus whole pairs makes argc odd: "--fd 3 --node" gives 4 and is refused.
  if (argc % 2 == 0 || fd < 0 || !c.node || !out_path || timeout_s <= 0) return usage();

  pw_init(&argc, &argv);
  c.loop = pw_main_loop_new(NULL);
  struct pw_loop *loop = pw_main_loop_get_loop(c.loop);
  // Signals are handled as loop events, so an interrupted run still leaves the loop normally and
  // writes its JSON.
  pw_loop_add_signal(loop, SIGINT, on_signal, &c);
  pw_loop_add_signal(loop, SIGTERM, on_signal, &c);
  struct spa_source *timer = pw_loop_add_timer(loop, on_timeout, &c);
  // Splits the seconds into whole and nanosecond parts: 2.5 becomes 2 and 500000000.
  struct timespec limit = {(time_t)timeout_s, (long)((timeout_s - (double)(time_t)timeout_s) * 1e9)};
  struct timespec once = {0, 0};
  // The zero interval makes it fire once, and false makes the limit relative to now.
  pw_loop_update_timer(loop, timer, &limit, &once, false);

  c.context = pw_context_new(loop, NULL, 0);
  // The connection takes over the fd and closes it on disconnect, so main does not close it.
  c.core = pw_context_connect_fd(c.context, fd, NULL, 0);
  if (!c.core) {
    snprintf(c.error, sizeof(c.error), "cannot connect to the remote: %s", strerror(errno));
    // Set directly, since the loop is not running and there is nothing to quit.
    c.ended = "disconnected";
  } else {
    pw_core_add_listener(c.core, &c.core_listener, &core_events, &c);
    c.registry = pw_core_get_registry(c.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(c.registry, &c.registry_listener, &registry_events, &c);
    c.stream = pw_stream_new(c.core, "brivel-screencast-consumer",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", NULL));
    pw_stream_add_listener(c.stream, &c.stream_listener, &stream_events, &c);
    uint8_t storage[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const struct spa_pod *params[1];
    // In each choice the first value is the default and the alternatives or limits follow, which
    // is why BGRx appears twice among the 3 formats. A lowest rate of 0/1 also admits streams with
    // a variable frame rate.
    params[0] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(&SPA_RECTANGLE(1280, 720), &SPA_RECTANGLE(1, 1), &SPA_RECTANGLE(16384, 16384)),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(30, 1), &SPA_FRACTION(0, 1), &SPA_FRACTION(240, 1)));
    // Taken before connecting, so the buffer times include the negotiation.
    c.start_s = now_s();
    // MAP_BUFFERS makes the data pointers readable in on_process. DONT_RECONNECT keeps the stream
    // from moving to another node when this one disappears.
    int rc = pw_stream_connect(c.stream, PW_DIRECTION_INPUT, c.node,
                               PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT,
                               params, 1);
    if (rc < 0) {
      snprintf(c.error, sizeof(c.error), "cannot connect the stream: %s", spa_strerror(rc));
      c.ended = "error";
    } else {
      pw_main_loop_run(c.loop);
    }
  }

  // Reached after failures too, so the reader learns the reason from "ended" and "error".
  FILE *f = fopen(out_path, "w");
  if (f) {
    write_json(&c, f);
    fclose(f);
  }
  if (c.raw_path && c.last) {
    FILE *r = fopen(c.raw_path, "wb");
    if (r) {
      fwrite(c.last, 1, c.last_size, r);
      fclose(r);
    }
  }
  // The stream goes first and the loop last: destroying the stream can still report a state
  // change, and finish() then uses the loop.
  if (c.stream) pw_stream_destroy(c.stream);
  if (c.core) pw_core_disconnect(c.core);
  pw_context_destroy(c.context);
  pw_main_loop_destroy(c.loop);
  pw_deinit();
  // 0 says only that the output file could be opened, not that the capture went well.
  return f ? 0 : 1;
}
