// Peer authentication of the IPC server: which local processes may talk to a protected
// channel ("_service", "_uinput_..."). A peer must run as root or as the console owner,
// and run the service's own executable, or, on "_service" only, a sibling executable of
// the same installation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "os/peer_cred.h"

namespace libvantrel::ipc::ipc_auth {

// "Some(N)" for a present value, "None" for an absent one: how optional values appear in
// log records.
std::string optional_text(std::optional<std::uint32_t> value);
std::string optional_text(std::optional<std::int32_t> value);

// The two kinds of rejection warnings, each rate-limited on its own so that a stream of one
// kind never hides the other.
enum class RejectionKind : std::uint8_t { UserId, Executable };

// Rate limit of the rejection warnings, per kind: the first is written; later ones only once
// at least 5 whole seconds of the monotonic clock have passed since the last one of that kind
// written, which then reports how many of that kind were suppressed in between.
class RejectedPeerLogLimit {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = Clock::time_point (*)();

  explicit RejectedPeerLogLimit(NowFn now = &Clock::now) : now_(now) {}

  // Counts one rejection of `kind`. Returns the number of suppressed rejections of that kind
  // to report when this one is to be written, nothing when it is suppressed. The clock is
  // read under the lock.
  std::optional<std::uint64_t> admit(RejectionKind kind);

 private:
  struct State {
    std::optional<Clock::time_point> last_logged;
    std::uint64_t suppressed = 0;
  };
  std::mutex mu_;
  NowFn now_;
  State user_id_;
  State executable_;
};

// The process-wide limiter shared by the loops of all postfixes.
RejectedPeerLogLimit& REJECTED_PEER_LOG_LIMIT();

// What the socket and the system say about one peer.
struct PeerFacts {
  std::optional<pid_t> peer_pid;    // from the socket; only when above 0
  std::optional<uid_t> peer_uid;    // from the socket
  std::optional<uid_t> active_uid;  // owner of the console device
};

// Gathers the facts for the connected Unix socket `fd`.
PeerFacts gather_peer_facts(int fd);

// The uid a peer must have: 0 for a root peer, otherwise the console owner, or 0 when the
// console cannot be examined (so only root passes then).
uid_t expected_peer_uid(const PeerFacts& facts);

// Two paths name the same file: equal component by component, or both examinable with the
// same device and inode (links followed). A path that cannot be examined names no file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the canonical executable paths `peer` and `current` pass the executable rule:
// the same file, or, on "_service" exactly, files in the same folder whose names both
// equal (ASCII case ignored) `app_name` or "service". `app_name` is asked for only when
// the folders are the same.
bool executables_match(const std::filesystem::path& peer, const std::filesystem::path& current,
                       std::string_view postfix, std::string (*app_name)());

// The executable check for the peer process `peer_pid` against this process. Fails with
// the reason of the rejection.
zeb_common::Result<> check_peer_executable(std::optional<pid_t> peer_pid, std::string_view postfix);

// The whole rule for the connected Unix socket `fd` on `postfix`: user id first, then the
// executable. Logs its own rejections through `limit`. Makes plain, blocking system calls.
bool authorize_ipc_peer(int fd, std::string_view postfix, RejectedPeerLogLimit& limit = REJECTED_PEER_LOG_LIMIT());

}  // namespace libvantrel::ipc::ipc_auth
