// The desktop's absolute time: seconds since the platform's reference date.
//
// On this machine a simulated desktop stands in: its clock starts at 0 and moves only when
// a test advances it (os/main_queue.h, sim::advance_clock), so time-driven work can be
// followed step by step. Safe to call from any thread.
#pragma once

#include <cstdint>

namespace os::cf {

using CFAbsoluteTime = double;

CFAbsoluteTime CFAbsoluteTimeGetCurrent();

// ----------------------------------------------------------------------------------------
// The simulated clock, in nanoseconds (the main queue's delays use it as well).
namespace sim {
std::uint64_t now_ns();
void set_now_ns(std::uint64_t ns);
}  // namespace sim

}  // namespace os::cf
