// Restart request of the audio service and the voice-call input device it should use. The
// audio service runs in another process of the product; this process records the request
// and the device when the options change.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace libvantrel::server::audio_service {

// Goes from false to true when a restart is requested; nothing in this process reads it.
std::atomic<bool>& AUDIO_RESTART_FLAG();

// Logs "restart the audio service, freezing now..." at info level, then sets
// AUDIO_RESTART_FLAG.
void restart_audio_service();

// The voice-call input device last recorded (a copy); absent when none was ever recorded.
// A recorded device may be the empty string.
std::optional<std::string> voice_call_input();

// Records `device` as the voice-call input. When it equals what is recorded (both absent,
// or both present with the same bytes) nothing happens; otherwise it is stored and, after
// the lock is released, restart_audio_service runs.
void update_voice_call_input(std::optional<std::string> device);

namespace detail {
// Tests only: back to the state at process start (flag false, no device recorded).
void reset_for_test();
}  // namespace detail

}  // namespace libvantrel::server::audio_service
