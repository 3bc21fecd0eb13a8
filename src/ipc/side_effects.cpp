#include "ipc/side_effects.h"

#include "rendezvous_mediator/rendezvous_mediator.h"
#include "server/audio_service.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/rendezvous.h"
#include "zeb_common/tls.h"

namespace libvantrel::ipc {

using zeb_common::config::Config;

namespace {
bool option_changed(const char* key, const std::string& before) { return Config::get_option(key) != before; }
}  // namespace

WatchedOptionsSnapshot snapshot_watched_options() {
  WatchedOptionsSnapshot s;
  s.stop_service = Config::get_option("stop-service");
  s.rendezvous_servers = zeb_common::config::get_rendezvous_servers();
  s.audio_input = Config::get_option("audio-input");
  s.voice_call_input = Config::get_option("voice-call-input");
  s.allow_websocket = Config::get_option("allow-websocket");
  s.disable_udp = Config::get_option("disable-udp");
  s.allow_insecure_tls_fallback = Config::get_option("allow-insecure-tls-fallback");
  s.api_server = Config::get_option("api-server");
  return s;
}

void apply_option_side_effects(WatchedOptionsSnapshot snapshot) {
  bool restart_mediator = false;
  if (option_changed("allow-insecure-tls-fallback", snapshot.allow_insecure_tls_fallback)) {
    zeb_common::tls::clear_tls_caches();
    restart_mediator = true;
  } else {
    // Stops at the first change: one restart covers all of them.
    restart_mediator = option_changed("stop-service", snapshot.stop_service) ||
                       zeb_common::config::get_rendezvous_servers() != snapshot.rendezvous_servers ||
                       option_changed("allow-websocket", snapshot.allow_websocket) ||
                       option_changed("disable-udp", snapshot.disable_udp) ||
                       option_changed("api-server", snapshot.api_server);
  }
  if (restart_mediator) rendezvous_mediator::restart_rendezvous_mediator();
  if (option_changed("audio-input", snapshot.audio_input)) server::audio_service::restart_audio_service();
  if (option_changed("voice-call-input", snapshot.voice_call_input))
    server::audio_service::update_voice_call_input(Config::get_option("voice-call-input"));
}

}  // namespace libvantrel::ipc
