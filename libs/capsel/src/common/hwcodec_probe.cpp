#include <filesystem>
#include <thread>

#include "base/call_site.h"
#include "base/log.h"
#include "capsel/hwcodec.h"
#include "hwcodec_internal.h"
#include "os/child_process.h"
#include "os/self_exe.h"

namespace capsel::common::hwcodec {

namespace {

// "module:file:line:column" of a call, as the debug log of a failed kill names it.
std::string call_site(const zeb_common::CallSite& where) {
  return fmt::format("{}:{}:{}:{}", kTarget, where.file, where.line, where.column);
}

}  // namespace

void check_hwcodec_config() { check_hwcodec_config(ProbeSettings{}); }

void check_hwcodec_config(const ProbeSettings& settings) {
  auto sleep = [&](std::chrono::milliseconds d) {
    if (settings.sleep)
      settings.sleep(d);
    else
      std::this_thread::sleep_for(d);
  };

  auto exe = settings.executable_path ? settings.executable_path() : os::self_exe_path();
  if (!exe.has_value()) return;
  const std::filesystem::path path(*exe);
  if (const std::filesystem::path name = path.filename(); name.empty() || name == "." || name == "..") return;

  const std::string args[] = {std::string(CHECK_HWCODEC_CONFIG_ARG)};
  auto child = os::ChildProcess::spawn(*exe, args);
  if (!child.has_value()) return;

  bool ended = false;
  for (int i = 0; i < settings.polls && !ended; ++i) {
    sleep(settings.poll_period);
    auto status = child->try_wait();
    ended = status.has_value() && status->has_value();
  }
  if (!ended) {
    const auto where = zeb_common::CallSite::current();
    if (auto killed = child->kill(); !killed.has_value())
      LOG_DEBUG(kTarget, "{:?}, {}", killed.error(), call_site(where));
  }
  sleep(settings.pause);

  auto status = child->try_wait();
  if (!status.has_value()) {
    LOG_ERROR(kTarget, "Check hwcodec config, error attempting to wait: {}", status.error());
  } else if (status->has_value()) {
    LOG_INFO(kTarget, "Check hwcodec config, exit with: {}", os::describe_exit_status(**status));
  } else {
    LOG_INFO(kTarget, "Check hwcodec config, status not ready yet, let's really wait");
    auto waited = child->wait();
    if (waited.has_value())
      LOG_INFO(kTarget, "Check hwcodec config, wait result: {} (wait status {})", os::describe_exit_status(*waited),
               waited->raw);
    else
      LOG_INFO(kTarget, "Check hwcodec config, wait result: {}", waited.error());
  }
}

int run_check_hwcodec_child() {
  // This build has no platform video toolkit to ask, so there is no record to deliver: the
  // child sends nothing (the service's only channel is protected and would refuse it) and
  // ends at once.
  return 0;
}

}  // namespace capsel::common::hwcodec
