// Test support: a fresh settings store under a temporary home folder, with the store's
// process-wide records and every restart flag back at their start, for tests of the
// request handler and its side effects.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "rendezvous_mediator/rendezvous_mediator.h"
#include "server/audio_service.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/options.h"
#include "zeb_common/tls.h"

namespace libvantrel::ipc::testing {

class SettingsTestHome {
 public:
  SettingsTestHome() {
    char tmpl[] = "/tmp/ipc_settings_home_XXXXXX";
    path_ = ::mkdtemp(tmpl);
    ::setenv("HOME", path_.c_str(), 1);
    reset();
  }
  ~SettingsTestHome() {
    reset();
    std::filesystem::remove_all(path_);
  }
  SettingsTestHome(const SettingsTestHome&) = delete;
  SettingsTestHome& operator=(const SettingsTestHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The store forgets its records and option layers; flags, voice-call input and TLS caches
  // are back at their start.
  static void reset() {
    zeb_common::config::detail::reset_for_test();
    zeb_common::config::detail::reset_config2_for_test();
    zeb_common::config::detail::reset_option_layers_for_test();
    rendezvous_mediator::detail::reset_restart_flags_for_test();
    server::audio_service::detail::reset_for_test();
    zeb_common::tls::clear_tls_caches();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace libvantrel::ipc::testing
