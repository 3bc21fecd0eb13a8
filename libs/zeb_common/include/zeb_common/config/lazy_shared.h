// A process-wide record created on first use: the first caller runs the initialisation once
// (concurrent first callers wait for it), every caller then shares one Shared<T>.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include "zeb_common/config/types.h"

namespace zeb_common::config {

template <class T>
class LazyShared {
 public:
  // The record, made by `init()` on the first call. `init` runs before the record is shared,
  // without its lock, and may store the record.
  template <class Init>
  Shared<T>& get(Init&& init) {
    if (!ready_.load(std::memory_order_acquire)) {
      std::lock_guard lock(init_mutex_);
      if (!ready_.load(std::memory_order_relaxed)) {
        T value = std::forward<Init>(init)();
        std::unique_lock write(shared_.mutex);
        shared_.value = std::move(value);
        ready_.store(true, std::memory_order_release);
      }
    }
    return shared_;
  }

  // Forgets the record, so the next get() initialises it again (tests).
  void reset() {
    std::lock_guard lock(init_mutex_);
    std::unique_lock write(shared_.mutex);
    shared_.value = T{};
    ready_.store(false, std::memory_order_release);
  }

 private:
  std::mutex init_mutex_;
  std::atomic<bool> ready_{false};
  Shared<T> shared_;
};

}  // namespace zeb_common::config
