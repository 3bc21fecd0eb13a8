#include "zeb_common/machine_uid.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "os/machine_id.h"
#include "os/users.h"
#include "base/log.h"
#include "base/utf8.h"

namespace zeb_common {

namespace {

constexpr std::string_view kTarget = "zeb_common";
constexpr unsigned kMaxFailureLogs = 30;

struct State {
  std::mutex init_mu;  // the run-once guard; first callers wait on it
  bool init_done = false;
  std::mutex uid_mu;
  std::optional<std::string> uid;  // MACHINE_UID, set once
  std::atomic<unsigned> failure_logs{0};
  std::mutex hooks_mu;
  std::function<void(std::chrono::milliseconds)> sleep;
  KeyPairSource source;
};

State& state() {
  static State s;
  return s;
}

void pause(std::chrono::milliseconds d) {
  std::function<void(std::chrono::milliseconds)> hook;
  {
    std::lock_guard lock(state().hooks_mu);
    hook = state().sleep;
  }
  if (hook)
    hook(d);
  else
    std::this_thread::sleep_for(d);
}

// Stores `uid` unless a value is there already; returns the value in the cell.
std::string set_once(std::string uid) {
  std::lock_guard lock(state().uid_mu);
  if (!state().uid) state().uid = std::move(uid);
  return *state().uid;
}

std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

Result<std::string> read_platform_uuid() { return os::read_machine_id(); }

void machine_uid_retry_init() {
  std::string name = "Unknown";
  if (auto user = os::effective_user_name(); user.has_value()) {
    std::string n = *user;
    while (!n.empty() && n.back() == '\0') n.pop_back();
    if (utf8::is_valid(n)) name = std::move(n);
  }
  const int attempts = name == "root" ? 16 : 8;
  for (int i = 0; i < attempts; ++i) {
    auto uuid = read_platform_uuid();
    if (uuid.has_value()) {
      set_once(std::move(*uuid));
      return;
    }
    LOG_ERROR(kTarget, "Failed to get machine uid in macOS retry #{}: {}", i, uuid.error());
    pause(std::chrono::milliseconds(50));
  }
}

std::vector<std::uint8_t> get_machine_uid() {
  {
    std::lock_guard lock(state().init_mu);
    if (!state().init_done) {
      machine_uid_retry_init();
      state().init_done = true;
    }
  }
  if (auto cached = machine_uid_cached()) return to_bytes(*cached);
  auto uuid = read_platform_uuid();
  if (uuid.has_value()) return to_bytes(set_once(std::move(*uuid)));
  unsigned logged = state().failure_logs.load();
  while (logged < kMaxFailureLogs) {
    if (state().failure_logs.compare_exchange_weak(logged, logged + 1)) {
      LOG_ERROR(kTarget, "Failed to get machine uid: {}", uuid.error());
      break;
    }
  }
  KeyPairSource source = key_pair_source();
  if (source.current_public_key) return source.current_public_key();
  return {};
}

std::optional<std::string> machine_uid_cached() {
  std::lock_guard lock(state().uid_mu);
  return state().uid;
}

void set_key_pair_source(KeyPairSource source) {
  std::lock_guard lock(state().hooks_mu);
  state().source = std::move(source);
}

KeyPairSource key_pair_source() {
  std::lock_guard lock(state().hooks_mu);
  return state().source;
}

namespace detail {

void set_machine_uid_sleep_for_test(std::function<void(std::chrono::milliseconds)> sleep) {
  std::lock_guard lock(state().hooks_mu);
  state().sleep = std::move(sleep);
}

void reset_machine_uid_for_test() {
  std::lock_guard init(state().init_mu);
  std::lock_guard uid(state().uid_mu);
  state().init_done = false;
  state().uid.reset();
  state().failure_logs = 0;
}

}  // namespace detail

}  // namespace zeb_common
