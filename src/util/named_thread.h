#pragma once
// Threads with a name and a join that reports a body that ended by an exception as
// "ended abnormally" instead of taking the process down (std::terminate).
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "util/result.h"

namespace brivel {

inline constexpr const char* kThreadEndedAbnormally = "线程异常结束";

namespace detail {
class ThreadCore {
 public:
  ~ThreadCore();
  // Starts `body` on a new thread named `name` (cut to 15 bytes for the OS).
  static Result<std::shared_ptr<ThreadCore>> start(std::string name, std::function<void()> body, size_t stack_bytes);
  bool join();  // true when the body returned normally
  void detach();
  bool joinable() const { return joinable_; }
  bool finished() const;
  const std::string& name() const { return name_; }

 private:
  static void* trampoline(void* arg);
  struct Shared;
  std::shared_ptr<Shared> shared_;
  unsigned long handle_ = 0;
  bool joinable_ = false;
  std::string name_;
};
}  // namespace detail

// Cuts a thread name to what Linux allows (15 bytes), never inside a UTF-8 sequence.
std::string os_thread_name(const std::string& name);

template <class R>
class JoinHandle;

// Starts a named thread. Fails (with the system's description) only when the OS refuses a thread.
template <class F>
auto spawn_named(std::string name, F&& body, size_t stack_bytes = 0) -> Result<JoinHandle<std::invoke_result_t<F>>>;

template <class R>
class JoinHandle {
 public:
  JoinHandle() = default;
  bool joinable() const { return core_ && core_->joinable(); }
  bool finished() const { return core_ && core_->finished(); }
  // Waits for the thread; an escaped exception gives the "ended abnormally" error.
  Result<R> join() {
    if (!joinable()) return err(kThreadEndedAbnormally);
    bool normal = core_->join();
    if (!normal || !value_ || !value_->has_value()) return err(kThreadEndedAbnormally);
    return std::move(**value_);
  }
  void detach() {
    if (joinable()) core_->detach();
  }

 private:
  template <class F>
  friend auto spawn_named(std::string name, F&& body, size_t stack_bytes) -> Result<JoinHandle<std::invoke_result_t<F>>>;
  std::shared_ptr<detail::ThreadCore> core_;
  std::shared_ptr<std::optional<R>> value_;
};

template <>
class JoinHandle<void> {
 public:
  JoinHandle() = default;
  bool joinable() const { return core_ && core_->joinable(); }
  bool finished() const { return core_ && core_->finished(); }
  Status join() {
    if (!joinable()) return err(kThreadEndedAbnormally);
    if (!core_->join()) return err(kThreadEndedAbnormally);
    return {};
  }
  void detach() {
    if (joinable()) core_->detach();
  }

 private:
  template <class F>
  friend auto spawn_named(std::string name, F&& body, size_t stack_bytes) -> Result<JoinHandle<std::invoke_result_t<F>>>;
  std::shared_ptr<detail::ThreadCore> core_;
};

template <class F>
auto spawn_named(std::string name, F&& body, size_t stack_bytes) -> Result<JoinHandle<std::invoke_result_t<F>>> {
  using R = std::invoke_result_t<F>;
  JoinHandle<R> handle;
  std::function<void()> wrapped;
  if constexpr (std::is_void_v<R>) {
    wrapped = std::forward<F>(body);
  } else {
    auto slot = std::make_shared<std::optional<R>>();
    handle.value_ = slot;
    wrapped = [slot, fn = std::forward<F>(body)]() mutable { slot->emplace(fn()); };
  }
  auto core = detail::ThreadCore::start(std::move(name), std::move(wrapped), stack_bytes);
  if (!core) return std::move(core).take_error();
  handle.core_ = std::move(*core);
  return handle;
}

}  // namespace brivel
