#pragma once
// A bounded multi-producer, single-consumer queue. Senders never wait in try_send (a full
// queue refuses the item so a capture callback is never stalled); the channel closes when
// the last sender or the receiver goes away, and both sides can tell "closed" apart.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace brivel {

enum class SendResult { Sent, Full, Closed };
enum class RecvStatus { Item, Timeout, Closed };

template <class T>
struct Received {
  RecvStatus status;
  std::optional<T> item;
};

namespace detail {
template <class T>
struct QueueCore {
  explicit QueueCore(size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex m;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  size_t capacity;
  size_t senders = 0;
  bool receiver_alive = true;

  bool closed_for_send() const { return !receiver_alive; }
  bool closed_for_recv() const { return senders == 0; }
};
}  // namespace detail

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) { attach(); }
  QueueSender(const QueueSender& o) : core_(o.core_) { attach(); }
  QueueSender& operator=(const QueueSender& o) {
    if (this != &o) { reset(); core_ = o.core_; attach(); }
    return *this;
  }
  QueueSender(QueueSender&& o) noexcept : core_(std::move(o.core_)) {}
  QueueSender& operator=(QueueSender&& o) noexcept {
    if (this != &o) { reset(); core_ = std::move(o.core_); }
    return *this;
  }
  ~QueueSender() { reset(); }

  // Never waits: a full queue answers Full and drops nothing already queued.
  SendResult try_send(T item) {
    if (!core_) return SendResult::Closed;
    std::unique_lock lk(core_->m);
    if (core_->closed_for_send()) return SendResult::Closed;
    if (core_->items.size() >= core_->capacity) return SendResult::Full;
    core_->items.push_back(std::move(item));
    lk.unlock();
    core_->not_empty.notify_one();
    return SendResult::Sent;
  }

  // Like try_send, but a refused item (Full or Closed) stays with the caller, so a frame
  // buffer the queue had no room for can be reused.
  SendResult try_send_or_keep(T& item) {
    if (!core_) return SendResult::Closed;
    std::unique_lock lk(core_->m);
    if (core_->closed_for_send()) return SendResult::Closed;
    if (core_->items.size() >= core_->capacity) return SendResult::Full;
    core_->items.push_back(std::move(item));
    lk.unlock();
    core_->not_empty.notify_one();
    return SendResult::Sent;
  }

  // Waits for room; only for one-shot replies where the queue is known to be drained.
  SendResult send(T item) {
    if (!core_) return SendResult::Closed;
    std::unique_lock lk(core_->m);
    core_->not_full.wait(lk, [&] { return core_->closed_for_send() || core_->items.size() < core_->capacity; });
    if (core_->closed_for_send()) return SendResult::Closed;
    core_->items.push_back(std::move(item));
    lk.unlock();
    core_->not_empty.notify_one();
    return SendResult::Sent;
  }

  bool valid() const { return core_ != nullptr; }
  void reset() {
    if (!core_) return;
    {
      std::lock_guard lk(core_->m);
      --core_->senders;
    }
    core_->not_empty.notify_all();
    core_.reset();
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lk(core_->m);
    ++core_->senders;
  }
  std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  QueueReceiver(QueueReceiver&& o) noexcept : core_(std::move(o.core_)) {}
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    if (this != &o) { close(); core_ = std::move(o.core_); }
    return *this;
  }
  ~QueueReceiver() { close(); }

  // Items still queued are delivered before Closed is reported.
  Received<T> recv_for(std::chrono::nanoseconds timeout) {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock lk(core_->m);
    bool ready = core_->not_empty.wait_for(lk, timeout, [&] { return !core_->items.empty() || core_->closed_for_recv(); });
    return take_locked(lk, ready);
  }

  Received<T> recv() {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock lk(core_->m);
    core_->not_empty.wait(lk, [&] { return !core_->items.empty() || core_->closed_for_recv(); });
    return take_locked(lk, true);
  }

  Received<T> try_recv() {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock lk(core_->m);
    return take_locked(lk, !core_->items.empty() || core_->closed_for_recv());
  }

  void close() {
    if (!core_) return;
    {
      std::lock_guard lk(core_->m);
      core_->receiver_alive = false;
      core_->items.clear();
    }
    core_->not_full.notify_all();
    core_.reset();
  }

 private:
  Received<T> take_locked(std::unique_lock<std::mutex>& lk, bool ready) {
    if (!core_->items.empty()) {
      T item = std::move(core_->items.front());
      core_->items.pop_front();
      lk.unlock();
      core_->not_full.notify_one();
      return {RecvStatus::Item, std::move(item)};
    }
    if (ready && core_->closed_for_recv()) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::Timeout, std::nullopt};
  }
  std::shared_ptr<detail::QueueCore<T>> core_;
};

template <class T>
struct Channel {
  QueueSender<T> sender;
  QueueReceiver<T> receiver;
};

template <class T>
Channel<T> make_bounded_queue(size_t capacity) {
  auto core = std::make_shared<detail::QueueCore<T>>(capacity);
  return Channel<T>{QueueSender<T>(core), QueueReceiver<T>(core)};
}

}  // namespace brivel
