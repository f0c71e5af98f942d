/*
 * Opens a PulseAudio context on a threaded main loop and turns the library's callbacks into
 * blocking calls with a time limit. The callbacks run on the loop's thread and signal the loop;
 * wait_until() sleeps on that signal, with the lock held by its caller, and checks its condition
 * again. open() waits this way for the context to settle, finish() for one operation.
 */
#include "platform/pulse/pulse_connection.h"

namespace brivel::platform::pulse {
namespace {

struct Deadline {
  pa_threaded_mainloop* loop;
  bool passed = false;
};

void deadline_reached(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* d = static_cast<Deadline*>(userdata);
  d->passed = true;
  pa_threaded_mainloop_signal(d->loop, 0);
}

void operation_changed(pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

}  // namespace

bool PulseConnection::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // A condition that already holds needs no timer and no wait.
  if (done()) return true;
  Deadline deadline{loop_};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  struct timeval when;
  pa_gettimeofday(&when);
  // The deadline is an absolute wall-clock time: a timeout of 2000 ms is added as 2,000,000 µs.
  pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  pa_time_event* event = api->time_new(api, &when, &deadline_reached, &deadline);
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
  // Freed before `deadline` leaves the stack, because the timer's callback writes to it.
  api->time_free(event);
  // Asked once more, so a condition met just as the time ran out still counts as success.
  return done();
}

Status PulseConnection::finish(pa_operation* op, std::chrono::milliseconds timeout) {
  if (!op) return err(last_error());
  // wait_until() checks again only after a signal, so the operation's change of state has to send
  // one.
  pa_operation_set_state_callback(op, &operation_changed, loop_);
  bool done = wait_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
  pa_operation_set_state_callback(op, nullptr, nullptr);
  if (!done) pa_operation_cancel(op);
  bool cancelled = pa_operation_get_state(op) == PA_OPERATION_CANCELLED;
  pa_operation_unref(op);
  // Tested before `cancelled`, which the cancel above sets too; the other way round a time-out
  // would be reported as the context's last error.
  if (!done) return err(pa_strerror(PA_ERR_TIMEOUT));
  if (cancelled) return err(last_error());
  return {};
}

std::string PulseConnection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

void PulseConnection::state_changed(pa_context* c, void* userdata) {
  auto* self = static_cast<PulseConnection*>(userdata);
  pa_context_state_t state = pa_context_get_state(c);
  if (state == PA_CONTEXT_READY) self->was_ready_ = true;
  if (self->was_ready_ && (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->lost_hook_) {
    // Moved out before the call, so a later state change finds no hook and it runs once.
    auto hook = std::move(self->lost_hook_);
    self->lost_hook_ = nullptr;
    hook(self->last_error());
  }
  self->signal();
}

Result<std::unique_ptr<PulseConnection>> PulseConnection::open(std::chrono::milliseconds timeout) {
  std::unique_ptr<PulseConnection> c(new PulseConnection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return err("cannot create the PulseAudio main loop");
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Brivel");
  if (!c->context_) return err("cannot create a PulseAudio context");
  pa_context_set_state_callback(c->context_, &PulseConnection::state_changed, c.get());
  if (pa_threaded_mainloop_start(c->loop_) < 0) return err("cannot start the PulseAudio main loop");

  // Declared after `c`, so an early return releases the lock before the destructor of `c` stops
  // the loop.
  LoopLock lock(*c);
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return err(c->last_error());
  // A failed or terminated context also ends the wait, so a refused connection is reported without
  // using up the timeout.
  auto settled = [&] {
    pa_context_state_t s = pa_context_get_state(c->context_);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  };
  if (!c->wait_until(settled, timeout)) return err(pa_strerror(PA_ERR_TIMEOUT));
  if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) return err(c->last_error());
  return c;
}

PulseConnection::~PulseConnection() {
  if (context_) {
    if (loop_) lock();
    // Cleared first, so this deliberate disconnect does not reach state_changed() and call the
    // lost hook.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    if (loop_) unlock();
  }
  if (loop_) {
    // Stopping joins the loop's thread, which may need the lock to finish, so it must be released
    // by now.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }
}

}  // namespace brivel::platform::pulse
