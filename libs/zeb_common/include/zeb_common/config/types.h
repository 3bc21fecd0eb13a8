// Small types shared by the settings records and the option layers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

namespace zeb_common::config {

// Option key to option value. Ordered so that every writer of an options map (the TOML
// store, the IPC JSON writer) produces the same text for the same map; readers must not
// rely on the order.
using OptionMap = std::map<std::string, std::string>;

// A read-write lock that numbers the values it guards: every exclusive hold ends with a new
// generation, drawn from one process-wide counter, so a number is never given twice even
// across locks. A reader holding the lock shared sees the generation of the value it reads;
// two equal generations mean an unchanged value (an exclusive hold that changed nothing
// also moves the number on, which costs a reader at most one needless refresh).
class GenerationMutex {
 public:
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() {
    generation_.store(next_generation(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  void lock_shared() { mutex_.lock_shared(); }
  bool try_lock_shared() { return mutex_.try_lock_shared(); }
  void unlock_shared() { mutex_.unlock_shared(); }

  // The generation of the guarded value; read it while holding the lock.
  std::uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }

 private:
  static std::uint64_t next_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  std::shared_mutex mutex_;
  std::atomic<std::uint64_t> generation_{next_generation()};
};

// A process-wide value behind a read-write lock: take `mutex` shared to read `value`,
// exclusively to change it.
template <class T>
struct Shared {
  mutable GenerationMutex mutex;
  T value{};
};

}  // namespace zeb_common::config
