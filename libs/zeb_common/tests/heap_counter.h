// Counts the bytes a test executable requests through the global operator new, so that a
// test can assert a bound on the peak heap of an operation. Replaces the global operators,
// so include it in exactly one source file of an executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap_counter {

inline std::atomic<std::size_t> live_bytes{0};
inline std::atomic<std::size_t> peak_bytes{0};

// Room in front of each block for its size, keeping the block's alignment.
inline constexpr std::size_t kHeader = alignof(std::max_align_t);

inline void* counted_alloc(std::size_t n) {
  void* base = std::malloc(n + kHeader);
  if (base == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(base) = n;
  const std::size_t live = live_bytes.fetch_add(n) + n;
  std::size_t peak = peak_bytes.load();
  while (live > peak && !peak_bytes.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(base) + kHeader;
}

inline void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kHeader;
  live_bytes.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}

// The peak of live bytes above those live at construction, from construction on.
class PeakSince {
 public:
  PeakSince() : base_(live_bytes.load()) { peak_bytes.store(base_); }
  std::size_t peak() const { return peak_bytes.load() - base_; }
  // Bytes still live that were requested after construction.
  std::size_t kept() const { return live_bytes.load() - base_; }

 private:
  std::size_t base_;
};

}  // namespace heap_counter

void* operator new(std::size_t n) { return heap_counter::counted_alloc(n); }
void* operator new[](std::size_t n) { return heap_counter::counted_alloc(n); }
void operator delete(void* p) noexcept { heap_counter::counted_free(p); }
void operator delete[](void* p) noexcept { heap_counter::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { heap_counter::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_counter::counted_free(p); }
