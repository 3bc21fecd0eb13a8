// Test support: a temporary home folder holding the settings files, with the settings store
// and the codec record's process-wide state back at their start before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <ostream>

#include "capsel/hwcodec.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/options.h"
#include "zeb_common/config/paths.h"

namespace capsel::common::hwcodec {
// Test output names records by their debug text.
inline void PrintTo(const HwCodecConfig& config, std::ostream* os) { *os << debug_string(config); }
}  // namespace capsel::common::hwcodec

namespace hwcodec_test {

class TestHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/hwcodec-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    reset();
  }
  void TearDown() override {
    reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static void reset() {
    zeb_common::config::set_app_name(std::string(zeb_common::config::DEFAULT_APP_NAME));
    zeb_common::config::detail::reset_for_test();
    zeb_common::config::detail::reset_config2_for_test();
    zeb_common::config::detail::reset_option_layers_for_test();
    capsel::common::hwcodec::detail::reset_for_test();
  }

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace hwcodec_test
