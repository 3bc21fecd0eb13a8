#include "rendezvous_mediator/rendezvous_mediator.h"

#include "base/log.h"

namespace libvantrel::rendezvous_mediator {

MediatorRestartFlags& MEDIATOR_RESTART_FLAGS() {
  static MediatorRestartFlags flags;
  return flags;
}

void restart_rendezvous_mediator() {
  auto& flags = MEDIATOR_RESTART_FLAGS();
  flags.should_exit.exchange(true);
  flags.manually_restarted.exchange(true);
  LOG_INFO("libvantrel::rendezvous_mediator", "server restart");
}

namespace detail {
void reset_restart_flags_for_test() {
  auto& flags = MEDIATOR_RESTART_FLAGS();
  flags.should_exit = false;
  flags.manually_restarted = false;
}
}  // namespace detail

}  // namespace libvantrel::rendezvous_mediator
