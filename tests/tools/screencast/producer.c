// The stand-in ScreenCast backend's video producer (a test tool, not part of the app): a
// PipeWire video source fed with the compositor's real output through grim (wlr-screencopy),
// BGRx at the output's size and the rate the consumer negotiates. With --cursor metadata every
// buffer carries SPA_META_Cursor (the pointer's position; the arrow's bitmap on the first
// buffer after the buffers are made and on every 30th, so a consumer that lost one gets it
// again soon, bitmap_offset 0 on the others); with --cursor embedded the arrow is drawn into
// the picture, as a desktop does.
//
//   brivel_screencast_producer --size WxH [--cursor hidden|embedded|metadata] [--pointer X,Y]
//
// Prints "node ID" once the node exists. Reads commands on stdin: "pointer X Y" (the pointer's
// reported position, output pixels) and "quit". Ends on SIGTERM, SIGINT or stdin's end.
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/utils/result.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "pointer_sprite.h"

// Counted in buffers, not in time: a lost bitmap comes back after about 1 s at 30 buffers a
// second, 0.5 s at 60.
#define BITMAP_EVERY 30

// Compared for equality: one mode is active at a time, the values are not combined here.
enum cursor_mode { CURSOR_HIDDEN = 1, CURSOR_EMBEDDED = 2, CURSOR_METADATA = 4 };

// Owns rgb, a malloc'd block that whoever replaces or drops the frame must free. A null rgb means
// no picture yet.
struct frame {
  int width, height;
  uint8_t *rgb;  // width * height * 3, from grim's PPM
};

// Shared by two threads. The lock guards latest, quitting and grab_period_s, which the grabber
// also uses; once the grabber runs, the other changing fields are touched on the main loop's
// thread alone and need no lock.
struct producer {
  struct pw_main_loop *loop;
  struct pw_stream *stream;
  struct spa_source *timer;
  struct spa_source *commands;
  int width, height;
  enum cursor_mode cursor;
  int pointer_x, pointer_y;
  uint64_t buffers_since_bitmap;  // UINT64_MAX: none sent on these buffers yet
  bool node_announced;
  struct spa_video_info_raw format;
  bool have_format;
  uint64_t sequence;
  // Bytes of a command whose newline has not arrived yet, kept between reads of stdin.
  char command_line[256];
  size_t command_len;

  // The grabber thread keeps the newest picture; the loop copies it into each buffer.
  pthread_mutex_t lock;
  struct frame latest;
  bool quitting;
  // Follows the negotiated frame rate, so pictures are taken about as often as buffers are sent.
  double grab_period_s;
};

// One picture of the output: grim writes a binary PPM ("P6\nW H\n255\n" then RGB rows).
static bool grab(struct frame *out) {
  // Runs grim as a child with its stdout on a pipe and reads until the pipe ends. On true the
  // caller owns out->rgb; on false out is untouched and nothing is left allocated.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return false;
  }
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execlp("grim", "grim", "-t", "ppm", "-", (char *)NULL);
    // Reached only if grim could not be started; the nonzero status makes the parent reject the
    // output.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or read() would never report the end after
  // grim exits.
  close(pipe_fds[1]);
  size_t cap = 0, len = 0;
  uint8_t *data = NULL;
  for (;;) {
    // Starts at 4 MiB and doubles, keeping at least 64 KiB free for each read. A 1920x1080 picture
    // needs 6220800 bytes plus its header, so it takes one doubling to 8 MiB.
    if (cap - len < 65536) {
      cap = cap ? cap * 2 : (size_t)4 << 20;
      uint8_t *grown = realloc(data, cap);
      // The old block stays in data when realloc fails, so the free at the end still releases it.
      if (!grown) break;
      data = grown;
    }
    ssize_t n = read(pipe_fds[0], data + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += (size_t)n;
  }
  close(pipe_fds[0]);
  int status = 0;
  // Reaps the child after the pipe is closed, so a grim still writing after an early break gets a
  // broken pipe instead of blocking this wait. Without the wait each grab would leave a zombie.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  bool ok = false;
  int w = 0, h = 0, maxval = 0, header = 0;
  if (data && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
      sscanf((const char *)data, "P6 %d %d %d%n", &w, &h, &maxval, &header) == 3 && maxval == 255 && w > 0 &&
      h > 0) {
    // For "P6\n1920 1080\n255\n" %n gives 16, the offset just after 255, so the pixels start at
    // 17.
    header += 1;  // the one whitespace byte after maxval
    // A picture cut short is refused here, so fill_picture can trust width and height as the
    // bounds of rgb. The sizes are widened to size_t before multiplying, to keep the product out
    // of int.
    if ((size_t)header + (size_t)w * (size_t)h * 3 <= len) {
      // Pixels move to the front of the block so that rgb is itself the pointer to free. Source
      // and target overlap, which memmove allows.
      memmove(data, data + header, (size_t)w * (size_t)h * 3);
      out->width = w;
      out->height = h;
      out->rgb = data;
      // Ownership has passed to out; clearing data turns the free below into a no-op.
      data = NULL;
      ok = true;
    }
  }
  free(data);
  return ok;
}

// Monotonic, so that a change of the wall clock can neither stall nor rush the grabber's schedule.
static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Takes pictures on a fixed schedule until quitting is set. A failed grab leaves the previous
// picture in place, and the loop goes on while the stream is paused.
static void *grabber(void *arg) {
  struct producer *p = arg;
  double due = now_s();
  for (;;) {
    pthread_mutex_lock(&p->lock);
    bool quitting = p->quitting;
    double period = p->grab_period_s;
    pthread_mutex_unlock(&p->lock);
    if (quitting) break;
    struct frame f = {0};
    // grab runs without the lock since it waits for a whole grim process; the lock is held only
    // for swapping the frame, so the loop's copying is hardly delayed.
    if (grab(&f)) {
      pthread_mutex_lock(&p->lock);
      free(p->latest.rgb);
      p->latest = f;
      pthread_mutex_unlock(&p->lock);
    }
    // Advancing due by the period, not sleeping a full period, absorbs the time of the grab: at 33
    // ms a grab of 10 ms is followed by a sleep of about 23 ms.
    due += period;
    double wait = due - now_s();
    if (wait > 0) {
      struct timespec t = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
      nanosleep(&t, NULL);
    } else {
      // A grab longer than the period restarts the schedule from now, so the lost time is not made
      // up by a burst of grabs.
      due = now_s();
    }
  }
  return NULL;
}

// Writes the newest picture at the stream's size, whatever size grim delivered: larger pictures
// are cropped at the right and bottom, smaller or absent ones are padded with zeros.
static void fill_picture(struct producer *p, uint8_t *dst, int stride) {
  // Held for the whole copy, because the grabber frees the old rgb when it swaps in a new frame.
  pthread_mutex_lock(&p->lock);
  const struct frame *f = &p->latest;
  for (int y = 0; y < p->height; y++) {
    uint8_t *row = dst + (size_t)y * (size_t)stride;
    if (!f->rgb || y >= f->height) {
      memset(row, 0, (size_t)p->width * 4);
      continue;
    }
    const uint8_t *src = f->rgb + (size_t)y * (size_t)f->width * 3;
    int w = f->width < p->width ? f->width : p->width;
    for (int x = 0; x < w; x++) {
      // PPM stores R, G, B; BGRx wants B, G, R and a filler byte, so the first and third bytes
      // change places.
      row[x * 4 + 0] = src[x * 3 + 2];
      row[x * 4 + 1] = src[x * 3 + 1];
      row[x * 4 + 2] = src[x * 3 + 0];
      row[x * 4 + 3] = 0xff;
    }
    if (w < p->width) memset(row + (size_t)w * 4, 0, (size_t)(p->width - w) * 4);
  }
  pthread_mutex_unlock(&p->lock);
  if (p->cursor == CURSOR_EMBEDDED)
    pointer_sprite_draw_bgrx(dst, p->width, p->height, stride, p->pointer_x, p->pointer_y);
}

// Writes the position into every buffer that has room for cursor metadata, and the bitmap behind
// it when one is due. Does nothing if the consumer did not negotiate the metadata.
static void fill_cursor(struct producer *p, struct spa_buffer *buf) {
  struct spa_meta_cursor *mc = spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(*mc));
  if (!mc) return;
  struct spa_meta *meta = spa_buffer_find_meta(buf, SPA_META_Cursor);
  // PipeWire consumers take an id of 0 as no valid cursor, so it has to be nonzero.
  mc->id = 1;
  mc->flags = 0;
  mc->position.x = p->pointer_x;
  mc->position.y = p->pointer_y;
  mc->hotspot.x = POINTER_SPRITE_HOTSPOT_X;
  mc->hotspot.y = POINTER_SPRITE_HOTSPOT_Y;
  mc->bitmap_offset = 0;
  size_t needed = sizeof(*mc) + sizeof(struct spa_meta_bitmap) + POINTER_SPRITE_SIZE * POINTER_SPRITE_SIZE * 4;
  // The sentinel is tested first because UINT64_MAX + 1 wraps to 0 and would look not due. After a
  // bitmap the count is 0; the next 29 buffers raise it to 29, and the 30th finds 29 + 1 >= 30 and
  // carries the bitmap again.
  bool due = p->buffers_since_bitmap == UINT64_MAX || p->buffers_since_bitmap + 1 >= BITMAP_EVERY;
  if (!due || meta->size < needed) {
    // With the sentinel left alone, a first bitmap that did not fit stays due for the next buffer.
    if (p->buffers_since_bitmap != UINT64_MAX) p->buffers_since_bitmap++;
    return;
  }
  // Layout inside the metadata: the cursor struct, then the bitmap struct, then 32 * 32 * 4 = 4096
  // bytes of pixels. Each offset counts from the start of the struct that holds it.
  mc->bitmap_offset = sizeof(*mc);
  struct spa_meta_bitmap *bm = SPA_PTROFF(mc, mc->bitmap_offset, struct spa_meta_bitmap);
  bm->format = SPA_VIDEO_FORMAT_ARGB;
  bm->size.width = POINTER_SPRITE_SIZE;
  bm->size.height = POINTER_SPRITE_SIZE;
  bm->stride = POINTER_SPRITE_SIZE * 4;
  bm->offset = sizeof(*bm);
  pointer_sprite_fill_argb(SPA_PTROFF(bm, bm->offset, uint8_t));
  p->buffers_since_bitmap = 0;
}

// Fills one buffer per tick. A dequeued buffer must be queued again on every path, or the stream
// would run out of them.
static void on_process(void *data) {
  struct producer *p = data;
  struct pw_buffer *b = pw_stream_dequeue_buffer(p->stream);
  if (!b) return;  // the consumer holds every buffer: this tick is dropped
  struct spa_buffer *buf = b->buffer;
  struct spa_data *d = &buf->datas[0];
  if (!d->data || !p->have_format) {
    pw_stream_queue_buffer(p->stream, b);
    return;
  }
  // Must agree with the stride and size announced in on_param_changed, as the buffers were
  // allocated from those. A width of 1920 gives 7680 bytes a row.
  int stride = SPA_ROUND_UP_N(p->width * 4, 4);
  fill_picture(p, d->data, stride);
  d->chunk->offset = 0;
  d->chunk->size = (uint32_t)(stride * p->height);
  d->chunk->stride = stride;
  d->chunk->flags = 0;
  struct spa_meta_header *h = spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(*h));
  if (h) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    h->pts = SPA_TIMESPEC_TO_NSEC(&t);
    h->flags = 0;
    h->seq = p->sequence;
    h->dts_offset = 0;
  }
  p->sequence++;
  if (p->cursor == CURSOR_METADATA) fill_cursor(p, buf);
  pw_stream_queue_buffer(p->stream, b);
}

// The stream drives its own graph, so each timer tick has to start a cycle, which then leads to
// on_process.
static void on_timeout(void *data, uint64_t expirations) {
  (void)expirations;
  struct producer *p = data;
  pw_stream_trigger_process(p->stream);
}

// Arms the timer at the negotiated rate or disarms it. A rate with a zero numerator or no format
// yet falls back to 30 a second.
static void set_timer(struct producer *p, bool on) {
  struct timespec value = {0, 0}, interval = {0, 0};
  if (on) {
    double period = 1.0 / 30;
    if (p->have_format && p->format.framerate.num > 0 && p->format.framerate.denom > 0)
      period = (double)p->format.framerate.denom / (double)p->format.framerate.num;
    // Splits the period into whole seconds and nanoseconds: 60/1 gives 0 s and about 16666666 ns,
    // 1/1 gives 1 s and 0 ns.
    interval.tv_sec = (time_t)period;
    interval.tv_nsec = (long)((period - (double)interval.tv_sec) * 1e9);
    // A first expiry of zero would disarm the timer; 1 ns makes the first tick come almost at
    // once.
    value.tv_nsec = 1;
    pthread_mutex_lock(&p->lock);
    p->grab_period_s = period;
    pthread_mutex_unlock(&p->lock);
  }
  pw_loop_update_timer(pw_main_loop_get_loop(p->loop), p->timer, &value, &interval, false);
}

static void on_state_changed(void *data, enum pw_stream_state old, enum pw_stream_state state, const char *error) {
  (void)old;
  struct producer *p = data;
  if (error) fprintf(stderr, "producer: stream error: %s\n", error);
  // PAUSED can come back whenever a consumer stops, hence the flag: the id is printed once. The
  // flush matters because stdout is block-buffered when it is a pipe.
  if (state == PW_STREAM_STATE_PAUSED && !p->node_announced) {
    printf("node %u\n", pw_stream_get_node_id(p->stream));
    fflush(stdout);
    p->node_announced = true;
  }
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) pw_main_loop_quit(p->loop);
  // Ticks run only while streaming; all other states stop them.
  set_timer(p, state == PW_STREAM_STATE_STREAMING);
}

// Takes the negotiated format and answers with the buffers and metadata this producer needs. Other
// parameters, a cleared format and anything but BGRx are ignored.
static void on_param_changed(void *data, uint32_t id, const struct spa_pod *param) {
  struct producer *p = data;
  if (id != SPA_PARAM_Format || !param) return;
  struct spa_video_info_raw info;
  if (spa_format_video_raw_parse(param, &info) < 0 || info.format != SPA_VIDEO_FORMAT_BGRx) return;
  p->format = info;
  p->have_format = true;
  p->buffers_since_bitmap = UINT64_MAX;  // a new format means new buffers: they get the bitmap again
  fprintf(stderr, "producer: format %ux%u at %u/%u\n", info.size.width, info.size.height, info.framerate.num,
          info.framerate.denom);

  uint8_t storage[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  int stride = SPA_ROUND_UP_N(p->width * 4, 4);
  const struct spa_pod *params[3];
  uint32_t n = 0;
  params[n++] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * p->height),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  params[n++] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                           SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                           SPA_POD_Int(sizeof(struct spa_meta_header)));
  if (p->cursor == CURSOR_METADATA) {
    // The same sum as needed in fill_cursor; if less were asked for here, the bitmap would never
    // be sent.
    int size = (int)(sizeof(struct spa_meta_cursor) + sizeof(struct spa_meta_bitmap) +
                     POINTER_SPRITE_SIZE * POINTER_SPRITE_SIZE * 4);
    params[n++] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                             SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(size));
  }
  pw_stream_update_params(p->stream, params, n);
}

// Buffers can be remade without a new format, so the sentinel is set here as well as in
// on_param_changed.
static void on_add_buffer(void *data, struct pw_buffer *buffer) {
  (void)buffer;
  struct producer *p = data;
  p->buffers_since_bitmap = UINT64_MAX;  // buffers made anew: the bitmap again at once
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .add_buffer = on_add_buffer,
    .param_changed = on_param_changed,
    .process = on_process,
};

// Takes one line without its newline. The position is not clamped to the picture: the embedded
// arrow is clipped while drawing, and metadata carries the numbers as given. Empty lines are
// ignored.
static void run_command(struct producer *p, const char *line) {
  int x, y;
  if (sscanf(line, "pointer %d %d", &x, &y) == 2) {
    p->pointer_x = x;
    p->pointer_y = y;
  } else if (strcmp(line, "quit") == 0) {
    pw_main_loop_quit(p->loop);
  } else if (line[0]) {
    fprintf(stderr, "producer: unknown command: %s\n", line);
  }
}

static void on_commands(void *data, int fd, uint32_t mask) {
  struct producer *p = data;
  char chunk[256];
  // Pending input is read first even if a hang-up is flagged with it; a hang-up or error alone
  // counts as the end.
  ssize_t n = (mask & SPA_IO_IN) ? read(fd, chunk, sizeof(chunk)) : 0;
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return;
    pw_main_loop_quit(p->loop);  // the backend went: so does its stream
    return;
  }
  // A read may hold several commands or part of one: "pointer 10 2" followed by "0\n" runs once,
  // as "pointer 10 20". Text with no newline at the end of stdin is not run.
  for (ssize_t i = 0; i < n; i++) {
    if (chunk[i] == '\n') {
      p->command_line[p->command_len] = 0;
      run_command(p, p->command_line);
      p->command_len = 0;
    } else if (p->command_len + 1 < sizeof(p->command_line)) {
      p->command_line[p->command_len++] = chunk[i];
    }
  }
}

// Called by the loop as an ordinary callback, not in signal context, so quitting the loop from
// here is allowed.
static void on_signal(void *data, int signal_number) {
  (void)signal_number;
  struct producer *p = data;
  pw_main_loop_quit(p->loop);
}

static int usage(void) {
  fprintf(stderr, "usage: brivel_screencast_producer --size WxH [--cursor hidden|embedded|metadata] [--pointer X,Y]\n");
  return 2;
}

int main(int argc, char **argv) {
  // Fields not named start at zero, so a missing --size is caught by the range check below.
  struct producer p = {.cursor = CURSOR_HIDDEN, .grab_period_s = 1.0 / 30, .buffers_since_bitmap = UINT64_MAX};
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (sscanf(argv[++i], "%dx%d", &p.width, &p.height) != 2) return usage();
    } else if (strcmp(argv[i], "--cursor") == 0 && i + 1 < argc) {
      const char *m = argv[++i];
      if (strcmp(m, "hidden") == 0) p.cursor = CURSOR_HIDDEN;
      else if (strcmp(m, "embedded") == 0) p.cursor = CURSOR_EMBEDDED;
      else if (strcmp(m, "metadata") == 0) p.cursor = CURSOR_METADATA;
      else return usage();
    } else if (strcmp(argv[i], "--pointer") == 0 && i + 1 < argc) {
      if (sscanf(argv[++i], "%d,%d", &p.pointer_x, &p.pointer_y) != 2) return usage();
    } else {
      return usage();
    }
  }
  // The upper limit also keeps stride * height within int: 16384 * 4 * 16384 is 2^30.
  if (p.width <= 0 || p.height <= 0 || p.width > 16384 || p.height > 16384) return usage();

  pw_init(&argc, &argv);
  pthread_mutex_init(&p.lock, NULL);
  p.loop = pw_main_loop_new(NULL);
  struct pw_loop *loop = pw_main_loop_get_loop(p.loop);
  pw_loop_add_signal(loop, SIGINT, on_signal, &p);
  pw_loop_add_signal(loop, SIGTERM, on_signal, &p);
  p.timer = pw_loop_add_timer(loop, on_timeout, &p);
  p.commands = pw_loop_add_io(loop, 0, SPA_IO_IN | SPA_IO_HUP | SPA_IO_ERR, false, on_commands, &p);

  // The first picture before the node exists, so no consumer ever sees an empty one.
  struct frame first = {0};
  // No lock needed: the grabber thread does not exist yet.
  if (grab(&first)) p.latest = first;
  pthread_t grab_thread;
  pthread_create(&grab_thread, NULL, grabber, &p);

  p.stream = pw_stream_new_simple(
      loop, "brivel-stand-in-screencast",
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                        "Capture", PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_NAME, "brivel-stand-in-screencast",
                        PW_KEY_NODE_DESCRIPTION, "HEADLESS-1", NULL),
      &stream_events, &p);

  uint8_t storage[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
  const struct spa_pod *params[1];
  // Size and pixel format are fixed, leaving only the rate to negotiate: 30 by default, from 1 to
  // 60.
  params[0] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&SPA_RECTANGLE((uint32_t)p.width, (uint32_t)p.height)), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(30, 1), &SPA_FRACTION(1, 1), &SPA_FRACTION(60, 1)));
  // DRIVER lets the timer set the pace; MAP_BUFFERS gives on_process a mapped data pointer to
  // write to.
  int rc = pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                             PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
  if (rc < 0) {
    fprintf(stderr, "producer: cannot connect the stream: %s\n", spa_strerror(rc));
  } else {
    pw_main_loop_run(p.loop);
  }

  // The grabber must be joined before the last picture is freed. The join can take as long as the
  // grab and sleep in progress. The stream goes before the loop it was created on.
  pthread_mutex_lock(&p.lock);
  p.quitting = true;
  pthread_mutex_unlock(&p.lock);
  pthread_join(grab_thread, NULL);
  pw_stream_destroy(p.stream);
  pw_main_loop_destroy(p.loop);
  free(p.latest.rgb);
  pw_deinit();
  return rc < 0 ? 1 : 0;
}
