#include "zeb_common/sleep.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace zeb_common {

boost::asio::awaitable<void> async_sleep_secs_f32(float seconds) {
  using Duration = std::chrono::steady_clock::duration;
  const std::chrono::duration<double> wanted(seconds);
  if (!std::isfinite(seconds) || seconds < 0 ||
      wanted > std::chrono::duration_cast<std::chrono::duration<double>>(Duration::max()))
    std::abort();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::duration_cast<Duration>(wanted));
  co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace zeb_common
