#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/thread_body.h"
#include "capsel/hwcodec.h"
#include "hwcodec_internal.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config_file.h"

namespace capsel::common::hwcodec {

namespace {

// HWCODEC_CONFIG and HWCODEC_CONFIG_RECEIVED have a mutex each; no operation holds both.
struct RecordCopy {
  std::mutex mu;
  std::optional<HwCodecConfig> record;
};
RecordCopy& HWCODEC_CONFIG() {
  static RecordCopy copy;
  return copy;
}

struct ReceivedFlag {
  std::mutex mu;
  bool received = false;
};
ReceivedFlag& HWCODEC_CONFIG_RECEIVED() {
  static ReceivedFlag flag;
  return flag;
}

// The run-once latch of the probe, held while the thread is being started.
struct ProbeLatch {
  std::mutex mu;
  bool closed = false;
  int started = 0;
  std::optional<ProbeSettings> settings_for_test;
};
ProbeLatch& probe_latch() {
  static ProbeLatch latch;
  return latch;
}

}  // namespace

void set_hwcodec_config(std::string_view text) {
  auto parsed = parse_hwcodec_config(text);
  HwCodecConfig config = parsed.has_value() ? std::move(*parsed) : HwCodecConfig{};
  LOG_INFO(kTarget, "set hwcodec config");
  LOG_DEBUG(kTarget, "{}", debug_string(config));
  namespace cfg = zeb_common::config;
  cfg::store_config_file("_hwcodec", {{"config", cfg::TomlValue::string(hwcodec_config_to_pretty_json(config))}});
  {
    auto& copy = HWCODEC_CONFIG();
    std::lock_guard lock(copy.mu);
    copy.record = std::move(config);
  }
  auto& flag = HWCODEC_CONFIG_RECEIVED();
  std::lock_guard lock(flag.mu);
  flag.received = true;
}

std::optional<HwCodecConfig> get_hwcodec_config() {
  if (!hwcodec_config_received()) return std::nullopt;
  auto& copy = HWCODEC_CONFIG();
  std::lock_guard lock(copy.mu);
  return copy.record;
}

bool hwcodec_config_received() {
  auto& flag = HWCODEC_CONFIG_RECEIVED();
  std::lock_guard lock(flag.mu);
  return flag.received;
}

void start_check_hwcodec_config() {
  if (zeb_common::config::Config::get_option("enable-hwcodec") == "N") return;
  if (hwcodec_config_received()) return;
  auto& latch = probe_latch();
  std::lock_guard lock(latch.mu);
  if (latch.closed) return;
  latch.closed = true;
  ProbeSettings settings = latch.settings_for_test.value_or(ProbeSettings{});
  try {
    std::thread([settings = std::move(settings)] {
      zeb_common::run_thread_body(kTarget, "hwcodec config check", [&] { check_hwcodec_config(settings); });
    }).detach();
    ++latch.started;
  } catch (const std::system_error& e) {
    LOG_ERROR(kTarget, "Failed to start the hwcodec config check: {}", e.what());
  }
}

namespace detail {

void set_probe_settings_for_test(std::optional<ProbeSettings> settings) {
  auto& latch = probe_latch();
  std::lock_guard lock(latch.mu);
  latch.settings_for_test = std::move(settings);
}

int probe_threads_started_for_test() {
  auto& latch = probe_latch();
  std::lock_guard lock(latch.mu);
  return latch.started;
}

void reset_for_test() {
  {
    auto& copy = HWCODEC_CONFIG();
    std::lock_guard lock(copy.mu);
    copy.record.reset();
  }
  {
    auto& flag = HWCODEC_CONFIG_RECEIVED();
    std::lock_guard lock(flag.mu);
    flag.received = false;
  }
  auto& latch = probe_latch();
  std::lock_guard lock(latch.mu);
  latch.closed = false;
  latch.started = 0;
}

}  // namespace detail

}  // namespace capsel::common::hwcodec
