#include "common/probe_runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <optional>

#include "base/log.h"

namespace libvantrel::common {

bool run_on_own_runtime(boost::asio::awaitable<void> task) {
  std::optional<boost::asio::io_context> runtime;
  try {
    runtime.emplace(1);
    // The timer brings up the runtime's timer queue, otherwise made on first use, so that a
    // failure to build it shows here.
    boost::asio::steady_timer probe(*runtime);
  } catch (const std::exception& e) {
    LOG_ERROR("libvantrel::common", "Failed building the Runtime: {}", e.what());
    return false;
  }
  std::exception_ptr failure;
  boost::asio::co_spawn(*runtime, std::move(task), [&](std::exception_ptr e) { failure = e; });
  runtime->run();
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace libvantrel::common
