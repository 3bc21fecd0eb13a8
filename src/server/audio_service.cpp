#include "server/audio_service.h"

#include <mutex>

#include "base/log.h"

namespace libvantrel::server::audio_service {

namespace {
struct VoiceCallInput {
  std::mutex mu;
  std::optional<std::string> device;
};
VoiceCallInput& VOICE_CALL_INPUT() {
  static VoiceCallInput input;
  return input;
}
}  // namespace

std::atomic<bool>& AUDIO_RESTART_FLAG() {
  static std::atomic<bool> flag{false};
  return flag;
}

void restart_audio_service() {
  LOG_INFO("libvantrel::server::audio_service", "restart the audio service, freezing now...");
  bool expected = false;
  AUDIO_RESTART_FLAG().compare_exchange_strong(expected, true);
}

std::optional<std::string> voice_call_input() {
  auto& input = VOICE_CALL_INPUT();
  std::lock_guard lock(input.mu);
  return input.device;
}

void update_voice_call_input(std::optional<std::string> device) {
  auto& input = VOICE_CALL_INPUT();
  {
    std::lock_guard lock(input.mu);
    if (input.device == device) return;
    input.device = std::move(device);
  }
  restart_audio_service();
}

namespace detail {
void reset_for_test() {
  AUDIO_RESTART_FLAG() = false;
  auto& input = VOICE_CALL_INPUT();
  std::lock_guard lock(input.mu);
  input.device.reset();
}
}  // namespace detail

}  // namespace libvantrel::server::audio_service
