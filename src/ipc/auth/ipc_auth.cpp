#include "ipc/auth/ipc_auth.h"

#include <fmt/format.h>

#include <utility>

#include "os/console.h"
#include "os/peer_cred.h"
#include "os/process.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"
#include "base/utf8.h"

namespace libvantrel::ipc::ipc_auth {

namespace fs = std::filesystem;
using zeb_common::Error;
using zeb_common::Result;

namespace {

constexpr const char* kTarget = "libvantrel::ipc::ipc_auth";

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<fs::path> parent_of(const fs::path& p) {
  if (p.empty() || p == p.root_path()) return std::nullopt;
  auto parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

bool is_installation_name(const fs::path& p, std::string_view app) {
  std::string name = zeb_common::utf8::lossy(p.filename().native());
  return ascii_iequals(name, app) || ascii_iequals(name, "service");
}

Result<fs::path> canonical(const fs::path& p) {
  std::error_code ec;
  auto out = fs::canonical(p, ec);
  if (ec) return zeb_common::fail_errno(ec.value());
  return out;
}

std::string current_app_name() { return zeb_common::config::app_name(); }

// A rejection warning, with the count of those of its kind suppressed since the last one.
void log_rejection(std::string text, std::uint64_t suppressed) {
  if (suppressed != 0) text += fmt::format(" (suppressed {} similar events)", suppressed);
  LOG_WARN(kTarget, "{}", text);
}

}  // namespace

std::string optional_text(std::optional<std::uint32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string optional_text(std::optional<std::int32_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::optional<std::uint64_t> RejectedPeerLogLimit::admit(RejectionKind kind) {
  std::lock_guard lock(mu_);
  State& state = kind == RejectionKind::UserId ? user_id_ : executable_;
  auto now = now_();
  bool write = !state.last_logged ||
               (now >= *state.last_logged && now - *state.last_logged >= std::chrono::seconds(5));
  if (!write) {
    ++state.suppressed;
    return std::nullopt;
  }
  state.last_logged = now;
  return std::exchange(state.suppressed, 0);
}

RejectedPeerLogLimit& REJECTED_PEER_LOG_LIMIT() {
  static RejectedPeerLogLimit limit;
  return limit;
}

PeerFacts gather_peer_facts(int fd) {
  return PeerFacts{os::peer_pid(fd), os::peer_uid(fd), os::console_owner_uid()};
}

uid_t expected_peer_uid(const PeerFacts& facts) {
  if (facts.peer_uid == 0u) return 0;
  return facts.active_uid.value_or(0);
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

bool executables_match(const fs::path& peer, const fs::path& current, std::string_view postfix,
                       std::string (*app_name)()) {
  if (same_file(peer, current)) return true;
  if (postfix != "_service") return false;
  auto peer_dir = parent_of(peer);
  auto current_dir = parent_of(current);
  if (!peer_dir || !current_dir || !same_file(*peer_dir, *current_dir)) return false;
  std::string app = app_name();
  return is_installation_name(peer, app) && is_installation_name(current, app);
}

Result<> check_peer_executable(std::optional<pid_t> peer_pid, std::string_view postfix) {
  if (!peer_pid) return zeb_common::fail(fmt::format("Failed to resolve peer pid on ipc channel '{}'", postfix));
  auto peer_raw = os::process_exe_path(*peer_pid);
  if (!peer_raw || peer_raw->empty())
    return zeb_common::fail(fmt::format("Failed to query peer process path from pid {}", *peer_pid));
  std::string peer_text = zeb_common::utf8::lossy(*peer_raw);
  auto peer = canonical(peer_text);
  if (!peer)
    return zeb_common::fail(
        fmt::format("Failed to canonicalize peer executable path '{}': {}", peer_text, peer.error()));
  auto current_raw = os::process_exe_path(os::current_pid());
  if (!current_raw)
    return zeb_common::fail(fmt::format("Failed to resolve current executable path: {}", current_raw.error()));
  auto current = canonical(*current_raw);
  if (!current)
    return zeb_common::fail(fmt::format("Failed to canonicalize current executable path '{}': {}",
                                        zeb_common::utf8::lossy(*current_raw), current.error()));
  if (executables_match(*peer, *current, postfix, &current_app_name)) return {};
  return zeb_common::fail(
      fmt::format("Peer executable path mismatch on ipc channel '{}': peer_pid={}, peer_exe='{}', current_exe='{}'",
                  postfix, *peer_pid, zeb_common::utf8::lossy(peer->native()), zeb_common::utf8::lossy(current->native())));
}

bool authorize_ipc_peer(int fd, std::string_view postfix, RejectedPeerLogLimit& limit) {
  PeerFacts facts = gather_peer_facts(fd);
  if (!facts.peer_uid || *facts.peer_uid != expected_peer_uid(facts)) {
    if (auto suppressed = limit.admit(RejectionKind::UserId)) {
      log_rejection(fmt::format("Rejected unauthorized connection on protected service-scoped IPC channel: "
                                "postfix={}, peer_uid={}, active_uid={}",
                                postfix, optional_text(facts.peer_uid), optional_text(facts.active_uid)),
                    *suppressed);
    }
    return false;
  }
  auto checked = check_peer_executable(facts.peer_pid, postfix);
  if (checked) return true;
  // Any local user can make these (the console owner running any other program), so they
  // are limited like the user-id ones rather than filling the log.
  if (auto suppressed = limit.admit(RejectionKind::Executable)) {
    log_rejection(fmt::format("Rejected unauthorized connection on protected service-scoped IPC channel due to "
                              "executable mismatch: postfix={}, peer_pid={}, err={}",
                              postfix, optional_text(facts.peer_pid), checked.error()),
                  *suppressed);
  }
  return false;
}

}  // namespace libvantrel::ipc::ipc_auth
