#include "os/absolute_time.h"

#include <atomic>

namespace os::cf {

namespace {
std::atomic<std::uint64_t> g_now_ns{0};
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent() { return static_cast<double>(g_now_ns.load()) / 1e9; }

namespace sim {
std::uint64_t now_ns() { return g_now_ns.load(); }
void set_now_ns(std::uint64_t ns) { g_now_ns.store(ns); }
}  // namespace sim

}  // namespace os::cf
