#include <gtest/gtest.h>

#include "rendezvous_mediator/rendezvous_mediator.h"
#include "server/audio_service.h"
#include "base/log.h"

namespace {

using namespace libvantrel;
using zeb_common::log::CaptureSink;

constexpr const char* kAudioRestart = "restart the audio service, freezing now...";

class AudioService : public ::testing::Test {
 protected:
  void SetUp() override { server::audio_service::detail::reset_for_test(); }
  CaptureSink sink;
};

TEST_F(AudioService, RestartLogsThenSetsTheFlag) {
  EXPECT_FALSE(server::audio_service::AUDIO_RESTART_FLAG().load());
  server::audio_service::restart_audio_service();
  server::audio_service::restart_audio_service();
  EXPECT_TRUE(server::audio_service::AUDIO_RESTART_FLAG().load());
  auto entries = sink.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, "libvantrel::server::audio_service");
  EXPECT_EQ(entries[0].level, zeb_common::log::Level::Info);
  EXPECT_EQ(entries[0].message, kAudioRestart);
}

TEST_F(AudioService, VoiceCallInputRestartsOnlyWhenTheDeviceDiffers) {
  struct Step {
    std::optional<std::string> device;
    bool restarts;
  };
  // Absent and the empty text are different values; equal values change nothing.
  const Step steps[] = {
      {std::nullopt, false}, {"mic", true}, {"mic", false}, {"", true}, {"", false}, {std::nullopt, true},
  };
  for (const auto& step : steps) {
    sink.clear();
    server::audio_service::AUDIO_RESTART_FLAG() = false;
    server::audio_service::update_voice_call_input(step.device);
    EXPECT_EQ(server::audio_service::voice_call_input(), step.device);
    EXPECT_EQ(sink.messages().size(), step.restarts ? 1u : 0u) << step.device.value_or("<absent>");
    EXPECT_EQ(server::audio_service::AUDIO_RESTART_FLAG().load(), step.restarts);
  }
}

TEST(RendezvousMediator, RestartSetsBothFlagsAndLogsOnce) {
  rendezvous_mediator::detail::reset_restart_flags_for_test();
  CaptureSink sink;
  rendezvous_mediator::restart_rendezvous_mediator();
  auto& flags = rendezvous_mediator::MEDIATOR_RESTART_FLAGS();
  EXPECT_TRUE(flags.should_exit.load());
  EXPECT_TRUE(flags.manually_restarted.load());
  auto entries = sink.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].target, "libvantrel::rendezvous_mediator");
  EXPECT_EQ(entries[0].message, "server restart");
}

}  // namespace
