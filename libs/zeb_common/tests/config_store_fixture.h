// Set-up shared by the settings-store tests: the identity tests' fresh HOME, machine id and
// reset statics, plus the application name, the temp-file clock and a umask put back after
// each test.
#pragma once

#include <sys/stat.h>

#include "config_identity_fixture.h"
#include "zeb_common/config/config_file.h"
#include "base/log.h"

namespace store_test {

using identity_test::inode_of;
using identity_test::read_file;
using identity_test::write_file;
namespace fs = std::filesystem;
namespace cfg = zeb_common::config;

class StoreFixture : public identity_test::IdentityFixture {
 protected:
  void SetUp() override {
    IdentityFixture::SetUp();
    cfg::set_app_name(std::string(cfg::DEFAULT_APP_NAME));
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    cfg::set_app_name(std::string(cfg::DEFAULT_APP_NAME));
    cfg::detail::set_temp_name_clock_for_test({});
    IdentityFixture::TearDown();
  }

  fs::path home() const { return root_ / "home"; }
  fs::path settings_dir() const { return home() / "Library/Preferences/com.morvent.Vantrel"; }
  static fs::path config2_file() { return cfg::config_file_path("2"); }

  // Names of the files in a folder, sorted.
  static std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<std::string> errors(const zeb_common::log::CaptureSink& sink) {
    return sink.messages(zeb_common::log::Level::Error);
  }

  mode_t old_umask_ = 022;
};

}  // namespace store_test
