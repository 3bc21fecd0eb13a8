#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "capsel/hwcodec.h"
#include "hwcodec_test_home.h"
#include "zeb_common/config/config.h"

namespace {

namespace hw = capsel::common::hwcodec;
using std::chrono::milliseconds;
using zeb_common::log::Level;

constexpr const char* kTarget = "capsel::common::hwcodec";

std::vector<std::string> messages_at(const zeb_common::log::CaptureSink& sink, Level level) {
  std::vector<std::string> out;
  for (const auto& e : sink.entries())
    if (e.level == level && e.target == kTarget) out.push_back(e.message);
  return out;
}

class ProbeTest : public hwcodec_test::TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    ::unsetenv("CAPSEL_PROBE_CHILD_MODE");
    ::setenv("CAPSEL_PROBE_CHILD_RECORD", record_path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CAPSEL_PROBE_CHILD_MODE");
    ::unsetenv("CAPSEL_PROBE_CHILD_RECORD");
    // Every child the probe started was reaped by it.
    int raw = 0;
    EXPECT_EQ(::waitpid(-1, &raw, WNOHANG), -1);
    TestHome::TearDown();
  }

  std::filesystem::path record_path() const { return root() / "child-record"; }

  // Settings that start the stand-in program and note every sleep; `on_sleep` runs instead
  // of sleeping.
  hw::ProbeSettings stand_in(std::function<void(milliseconds)> on_sleep) {
    hw::ProbeSettings s;
    s.executable_path = [] { return zeb_common::Result<std::string>(HWCODEC_PROBE_CHILD); };
    s.sleep = [this, on_sleep](milliseconds d) {
      sleeps_.push_back(d);
      if (on_sleep) on_sleep(d);
    };
    return s;
  }

  std::vector<milliseconds> sleeps_;
};

// Blocks until a child of this process has ended, leaving it for the probe to reap.
void wait_until_a_child_ended() {
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);
}

TEST_F(ProbeTest, ChildThatEndsAtOnceIsSeenAfterTheFirstPoll) {
  zeb_common::log::CaptureSink sink;
  hw::check_hwcodec_config(stand_in([this](milliseconds) {
    if (sleeps_.size() == 1) wait_until_a_child_ended();
  }));
  EXPECT_EQ(sleeps_, (std::vector<milliseconds>{milliseconds(1000), milliseconds(30)}));
  EXPECT_EQ(messages_at(sink, Level::Info), std::vector<std::string>{"Check hwcodec config, exit with: exit status: 0"});
  EXPECT_EQ(sink.entries().size(), 1u);
  // One argument; the working directory (and, through the record path, the environment)
  // of this process.
  std::ifstream in(record_path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "--check-hwcodec-config\n" + std::filesystem::current_path().string() + "\n");
}

TEST_F(ProbeTest, ChildThatNeverEndsIsKilledAfterTheLastPoll) {
  ::setenv("CAPSEL_PROBE_CHILD_MODE", "hang", 1);
  zeb_common::log::CaptureSink sink;
  hw::check_hwcodec_config(stand_in([](milliseconds d) {
    if (d == milliseconds(30)) std::this_thread::sleep_for(d);  // the pause after the kill is real
  }));
  std::vector<milliseconds> expected(30, milliseconds(1000));
  expected.push_back(milliseconds(30));
  EXPECT_EQ(sleeps_, expected);
  // Normally the kill has taken effect after the pause; on a loaded machine the wait follows.
  const auto infos = messages_at(sink, Level::Info);
  const std::vector<std::string> seen_ended{"Check hwcodec config, exit with: signal: 9 (SIGKILL)"};
  const std::vector<std::string> waited{"Check hwcodec config, status not ready yet, let's really wait",
                                        "Check hwcodec config, wait result: signal: 9 (SIGKILL) (wait status 9)"};
  EXPECT_TRUE(infos == seen_ended || infos == waited) << testing::PrintToString(infos);
  EXPECT_EQ(sink.entries().size(), infos.size());
}

TEST_F(ProbeTest, ChildReapedElsewhereMakesTheKillAndTheLastCheckFail) {
  zeb_common::log::CaptureSink sink;
  hw::check_hwcodec_config(stand_in([this](milliseconds) {
    if (sleeps_.size() > 1) return;
    int raw = 0;
    ASSERT_GT(::waitpid(-1, &raw, 0), 0);
  }));
  EXPECT_EQ(sleeps_.size(), 31u);  // every question failed, so it counted as still running
  const auto debugs = messages_at(sink, Level::Debug);
  ASSERT_EQ(debugs.size(), 1u);
  EXPECT_THAT(debugs[0], testing::MatchesRegex(
                             R"(No such process \(os error 3\), capsel::common::hwcodec:libs/capsel/src/common/hwcodec_probe\.cpp:[0-9]+:[0-9]+)"));
  EXPECT_EQ(messages_at(sink, Level::Error),
            std::vector<std::string>{"Check hwcodec config, error attempting to wait: No child processes (os error 10)"});
  EXPECT_TRUE(messages_at(sink, Level::Info).empty());
}

TEST_F(ProbeTest, NothingToStartEndsSilently) {
  using Path = std::function<zeb_common::Result<std::string>()>;
  const Path paths[] = {
      [] { return zeb_common::Result<std::string>(zeb_common::fail("no executable")); },
      [] { return zeb_common::Result<std::string>("/"); },
      [] { return zeb_common::Result<std::string>("/usr/bin/.."); },
      [] { return zeb_common::Result<std::string>("/nonexistent/service"); },
  };
  for (const Path& path : paths) {
    zeb_common::log::CaptureSink sink;
    hw::ProbeSettings s = stand_in({});
    s.executable_path = path;
    hw::check_hwcodec_config(s);
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_TRUE(sink.entries().empty());
  }
}

// The thread start: the option, the received record and the latch.
class StartCheckTest : public hwcodec_test::TestHome {
 protected:
  void SetUp() override {
    TestHome::SetUp();
    calls_ = 0;
    hw::ProbeSettings s;
    // The started probe notes its start and ends at once: no executable.
    s.executable_path = [] {
      ++calls_;
      return zeb_common::Result<std::string>(zeb_common::fail("none"));
    };
    hw::detail::set_probe_settings_for_test(s);
  }
  void TearDown() override {
    hw::detail::set_probe_settings_for_test(std::nullopt);
    TestHome::TearDown();
  }
  static void wait_for_calls(int n) {
    for (int i = 0; i < 5000 && calls_ < n; ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_EQ(calls_, n);
  }
  static inline std::atomic<int> calls_{0};
};

TEST_F(StartCheckTest, OnlyAnExactNSwitchesTheProbeOff) {
  const std::pair<const char*, int> cases[] = {{"N", 0}, {"n", 1}, {"No", 1}, {"", 1}, {"Y", 1}};
  for (const auto& [value, started] : cases) {
    hw::detail::reset_for_test();
    zeb_common::config::Config::set_option("enable-hwcodec", value);
    ASSERT_EQ(zeb_common::config::Config::get_option("enable-hwcodec"), value);
    hw::start_check_hwcodec_config();
    EXPECT_EQ(hw::detail::probe_threads_started_for_test(), started) << '"' << value << '"';
  }
}

TEST_F(StartCheckTest, SecondRequestStartsNothingAlsoAfterTheProbeEnded) {
  zeb_common::config::Config::set_option("enable-hwcodec", "N");
  hw::start_check_hwcodec_config();  // switched off: the latch stays open
  zeb_common::config::Config::set_option("enable-hwcodec", "");
  hw::start_check_hwcodec_config();
  EXPECT_EQ(hw::detail::probe_threads_started_for_test(), 1);
  wait_for_calls(1);
  hw::start_check_hwcodec_config();
  EXPECT_EQ(hw::detail::probe_threads_started_for_test(), 1);

  // Concurrent callers: still the one thread.
  hw::detail::reset_for_test();
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back(hw::start_check_hwcodec_config);
  for (auto& t : callers) t.join();
  EXPECT_EQ(hw::detail::probe_threads_started_for_test(), 1);
  wait_for_calls(2);
}

}  // namespace
