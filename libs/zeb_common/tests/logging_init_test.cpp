// init_logging installs a process-wide logger once per process, so every scenario here
// runs in a child process of its own (a death test that must exit with status 0).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "zeb_common/config/paths.h"
#include "zeb_common/logging.h"

namespace fs = std::filesystem;

namespace {

int g_saved_stderr = -1;

// In the child, a failed check reports on the test's own stderr and ends the child.
#define CHILD_CHECK(cond)                                                                            \
  do {                                                                                               \
    if (!(cond)) {                                                                                   \
      std::string why = fmt::format("{}:{}: check failed: {}\n", __FILE__, __LINE__, #cond);        \
      (void)!::write(g_saved_stderr >= 0 ? g_saved_stderr : 2, why.data(), why.size());              \
      std::_Exit(1);                                                                                 \
    }                                                                                                \
  } while (0)

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class LoggingInit : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string tmpl = (fs::temp_directory_path() / "logging_init_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { fs::remove_all(home_); }

  // Child side: a fresh HOME and filter, standard output and error sent to one file.
  void enter_child(const char* filter) {
    ::setenv("HOME", home_.c_str(), 1);
    if (filter)
      ::setenv(zeb_common::LOG_FILTER_ENV, filter, 1);
    else
      ::unsetenv(zeb_common::LOG_FILTER_ENV);
    g_saved_stderr = ::dup(2);
    int out = ::open(console_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    CHILD_CHECK(out >= 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close(out);
  }

  fs::path console_file() const { return home_ / "console.txt"; }
  fs::path log_folder(std::string_view name) const { return home_ / "Library/Logs/Vantrel" / name; }
  // The base name is the stem of this test program's file name.
  fs::path current_file(std::string_view name) const { return log_folder(name) / "logging_init_test_rCURRENT.log"; }

  fs::path home_;
};

int g_evaluations = 0;
int counted() { return ++g_evaluations; }

}  // namespace

TEST_F(LoggingInit, FirstCallInstallsLaterCallsReturnNoHandle) {
  auto child = [this] {
    enter_child(nullptr);
    auto first = zeb_common::init_logging(zeb_common::config::log_path(), "service");
    CHILD_CHECK(first.has_value());
    CHILD_CHECK(!fs::exists(current_file("service")));  // nothing opened before the first record

    LOG_INFO("libvantrel::platform::macos", "Username: {}", "tester");
    std::string text = read(current_file("service"));
    CHILD_CHECK(contains(text, "] INFO [libs/zeb_common/tests/logging_init_test.cpp:"));
    CHILD_CHECK(text.ends_with("] Username: tester\n"));

    CHILD_CHECK(!zeb_common::init_logging(zeb_common::config::log_path(), "other").has_value());
    CHILD_CHECK(!zeb_common::init_logging(zeb_common::config::log_path(), "service").has_value());
    LOG_DEBUG("libvantrel::ipc", "debug {}", counted());
    LOG_TRACE("libvantrel::ipc", "trace {}", counted());
    CHILD_CHECK(g_evaluations == 1);
    first.reset();  // releasing the handle never stops logging
    LOG_WARN("zeb_common::config", "after release");
    LOG_INFO("webrtc::ice", "dropped by the default filter");

    text = read(current_file("service"));
    CHILD_CHECK(contains(text, "] DEBUG ["));
    CHILD_CHECK(contains(text, "] debug 1\n"));
    CHILD_CHECK(contains(text, "] after release\n"));
    CHILD_CHECK(!contains(text, "trace"));
    CHILD_CHECK(!contains(text, "dropped"));
    CHILD_CHECK(!fs::exists(log_folder("other")));
    CHILD_CHECK(read(console_file()).empty());  // nothing copied to stdout or stderr
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggingInit, EnvironmentFilter) {
  struct Case {
    const char* value;
    bool debug_written;
  };
  for (const Case& c : {Case{"info", false}, Case{"info,libvantrel::ipc=loud", true}, Case{"", true}}) {
    SCOPED_TRACE(c.value);
    auto child = [&] {
      enter_child(c.value);
      CHILD_CHECK(zeb_common::init_logging(zeb_common::config::log_path(), "service").has_value());
      LOG_DEBUG("libvantrel::ipc", "debug {}", counted());
      LOG_INFO("libvantrel::ipc", "info");
      std::string text = read(current_file("service"));
      CHILD_CHECK(contains(text, "] info\n"));
      CHILD_CHECK(contains(text, "] debug 1\n") == c.debug_written);
      CHILD_CHECK(g_evaluations == (c.debug_written ? 1 : 0));
      std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    fs::remove_all(home_ / "Library");
  }
}

TEST_F(LoggingInit, UnusableFolderLeavesProcessWithoutLogging) {
  auto child = [this] {
    enter_child(nullptr);
    fs::create_directories(log_folder(""));
    std::ofstream(log_folder("service")) << "a file where the folder should be";
    CHILD_CHECK(!zeb_common::init_logging(zeb_common::config::log_path(), "service").has_value());
    LOG_ERROR("libvantrel::ipc", "error {}", counted());
    CHILD_CHECK(g_evaluations == 0);
    CHILD_CHECK(!zeb_common::init_logging(zeb_common::config::log_path(), "elsewhere").has_value());  // the once-guard was spent
    CHILD_CHECK(!fs::exists(log_folder("elsewhere")));
    CHILD_CHECK(read(console_file()).empty());
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
