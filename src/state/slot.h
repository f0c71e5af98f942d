#pragma once
// One optional value behind its own mutex: the unit of the shared window state.
#include <mutex>
#include <optional>
#include <utility>

namespace brivel {

template <class T>
class Slot {
 public:
  void replace(T value) {
    std::lock_guard lk(m_);
    v_ = std::move(value);
  }
  std::optional<T> take() {
    std::lock_guard lk(m_);
    return std::exchange(v_, std::nullopt);
  }
  std::optional<T> peek() const {
    std::lock_guard lk(m_);
    return v_;
  }
  void clear() {
    std::lock_guard lk(m_);
    v_.reset();
  }
  // Runs `fn` on the optional value with the slot's lock held (for read-modify-write).
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lk(m_);
    return fn(v_);
  }

 private:
  mutable std::mutex m_;
  std::optional<T> v_;
};

}  // namespace brivel
