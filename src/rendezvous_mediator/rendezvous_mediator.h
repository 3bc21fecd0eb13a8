// Restart requests for the rendezvous mediator, the part of the product that keeps the
// connection to the rendezvous servers. The mediator itself runs in another process of the
// product; this process only raises the requests when server settings change.
#pragma once

#include <atomic>

namespace libvantrel::rendezvous_mediator {

// The two restart flags. They only ever go from false to true within a process; nothing in
// this process reads them.
struct MediatorRestartFlags {
  std::atomic<bool> should_exit{false};
  std::atomic<bool> manually_restarted{false};
};
MediatorRestartFlags& MEDIATOR_RESTART_FLAGS();

// Sets both flags (first should_exit, then manually_restarted) and logs "server restart"
// at info level.
void restart_rendezvous_mediator();

namespace detail {
// Tests only: puts both flags back to false.
void reset_restart_flags_for_test();
}  // namespace detail

}  // namespace libvantrel::rendezvous_mediator
