/*
 * Starts a capture body on a named thread and holds the caller until that body has answered for
 * its set-up. The answer crosses over through a promise that the thread's report fulfils, while
 * the halt flag goes the other way through a state object that thread and handle share. Halting is
 * only a request: a join waits until the body returns.
 */
#include "recorder/capture/joined_capture_thread.h"

#include <exception>
#include <string>

#include "util/named_thread.h"

namespace brivel::recorder {
namespace {

class JoinedCaptureThread final : public CaptureThread {
 public:
  JoinedCaptureThread(std::shared_ptr<CaptureThreadState> state, JoinHandle<Status> handle)
      : state_(std::move(state)), handle_(std::move(handle)) {}
  ~JoinedCaptureThread() override {
    // The flag goes up before the join, or the destructor would wait on a body that was never told
    // to stop.
    if (handle_.joinable()) {
      state_->halt = true;
      (void)handle_.join();
    }
  }
  void request_halt() override { state_->halt = true; }
  bool finished() const override { return !handle_.joinable() || handle_.finished(); }
  Status join() override {
    if (!handle_.joinable()) return err("捕获线程已被回收");
    BRIVEL_TRY_ASSIGN(Status result, handle_.join());
    return result;
  }

 private:
  std::shared_ptr<CaptureThreadState> state_;
  JoinHandle<Status> handle_;
};

}  // namespace

SetupReport::~SetupReport() { (void)(*this)(err(kThreadEndedAbnormally)); }

Status SetupReport::operator()(Status s) {
  if (promise_) {
    // A promise takes one value and throws on a second, so dropping it here turns later calls, the
    // destructor's included, into plain returns of their argument.
    promise_->set_value(s);
    promise_.reset();
  }
  return s;
}

Result<std::unique_ptr<CaptureThread>> start_joined_capture_thread(CaptureBody body) {
  auto state = std::make_shared<CaptureThreadState>();
  auto promise = std::make_shared<std::promise<Status>>();
  auto answered = promise->get_future();
  // Only the thread holds the promise, so only the thread's report can answer it.
  auto handle = spawn_named("brivel-capture", [state, promise, body = std::move(body)]() mutable -> Status {
    SetupReport report(std::move(promise));
    try {
      return body(*state, report);
    } catch (const std::exception& ex) {
      (void)report(err(std::string(kThreadEndedAbnormally) + ": " + ex.what()));
      throw;
    }
  });
  BRIVEL_TRY(handle);
  Status setup = answered.get();
  if (!setup) {
    (void)handle->join();
    BRIVEL_TRY(setup);
  }
  return std::unique_ptr<CaptureThread>(std::make_unique<JoinedCaptureThread>(state, std::move(*handle)));
}

}  // namespace brivel::recorder
