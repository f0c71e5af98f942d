#include "util/named_thread.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

namespace brivel {

std::string os_thread_name(const std::string& name) {
  if (name.size() <= 15) return name;
  size_t cut = 15;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

namespace detail {

struct ThreadCore::Shared {
  std::function<void()> body;
  std::string os_name;
  std::atomic<bool> normal{false};
  std::atomic<bool> done{false};
};

void* ThreadCore::trampoline(void* arg) {
  auto* holder = static_cast<std::shared_ptr<Shared>*>(arg);
  std::shared_ptr<Shared> shared = std::move(*holder);
  delete holder;
  // Also named here, before the body: the body may run before its creator has named it.
  pthread_setname_np(pthread_self(), shared->os_name.c_str());
  try {
    shared->body();
    shared->normal = true;
  } catch (...) {
    shared->normal = false;
  }
  shared->body = nullptr;  // release captured state on this thread
  shared->done = true;
  return nullptr;
}

Result<std::shared_ptr<ThreadCore>> ThreadCore::start(std::string name, std::function<void()> body, size_t stack_bytes) {
  auto core = std::make_shared<ThreadCore>();
  core->shared_ = std::make_shared<Shared>();
  core->shared_->body = std::move(body);
  core->shared_->os_name = os_thread_name(name);
  core->name_ = std::move(name);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes > 0) {
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      return err(std::strerror(rc));
    }
  }
  auto* holder = new std::shared_ptr<Shared>(core->shared_);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, &ThreadCore::trampoline, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete holder;
    return err(std::strerror(rc));
  }
  // Named by its creator, so the name is there once start returns (the thread may not have
  // run yet); the thread is joinable, so its id is still valid even if it has already ended.
  pthread_setname_np(tid, core->shared_->os_name.c_str());
  core->handle_ = tid;
  core->joinable_ = true;
  return core;
}

bool ThreadCore::join() {
  if (!joinable_) return false;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
  return shared_->normal.load();
}

void ThreadCore::detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

bool ThreadCore::finished() const { return shared_->done.load(); }

ThreadCore::~ThreadCore() {
  // A thread nobody joined keeps running on its own; never terminate the process for it.
  detach();
}

}  // namespace detail
}  // namespace brivel
