// A timed wait on the asynchronous runtime.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace zeb_common {

// Waits `seconds` on the runtime's timer; the calling task is suspended meanwhile and other
// tasks of the runtime go on. `seconds` must be a finite value of zero or more that fits a
// timer duration (a programming error otherwise: the process aborts).
boost::asio::awaitable<void> async_sleep_secs_f32(float seconds);

}  // namespace zeb_common
