// Shared set-up of the identity-record tests: a fresh HOME and machine id per
// test, scripted hardware addresses, and every process-wide settings static
// reset before and after.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "os/machine_id.h"
#include "os/net_if.h"
#include "zeb_common/config/config.h"
#include "zeb_common/config/config2.h"
#include "zeb_common/config/id.h"
#include "zeb_common/config/options.h"
#include "zeb_common/config/paths.h"
#include "zeb_common/machine_uid.h"

namespace identity_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The inode of a file, 0 when it does not exist: every store renames a new
// file into place, so an unchanged inode means nothing was written.
inline ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

inline os::LinkLevelSource macs(std::vector<std::vector<std::uint8_t>> addresses) {
  return [addresses] {
    std::vector<os::LinkLevelEntry> out;
    for (std::size_t i = 0; i < addresses.size(); ++i) out.push_back({"eth" + std::to_string(i), addresses[i]});
    return zeb_common::Result<std::vector<os::LinkLevelEntry>>(std::move(out));
  };
}

class IdentityFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/identity-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    use_machine("identity-test-machine-a");
    zeb_common::detail::set_machine_uid_sleep_for_test([](std::chrono::milliseconds) {});
    reset_statics();
    os::set_link_level_source(macs({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}));
  }

  void TearDown() override {
    reset_statics();
    os::set_link_level_source({});
    zeb_common::config::detail::set_host_name_reader_for_test({});
    os::set_machine_id_path("/etc/machine-id");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static void reset_statics() {
    zeb_common::config::detail::reset_for_test();
    zeb_common::config::detail::reset_config2_for_test();
    zeb_common::config::detail::reset_option_layers_for_test();
    zeb_common::detail::reset_machine_uid_for_test();
  }

  // Points the machine id at a file holding `id` (or at a missing file when
  // `id` is empty) and forgets the cached one.
  void use_machine(const std::string& id) {
    const fs::path path = root_ / "machine-id";
    std::error_code ec;
    fs::remove(path, ec);
    if (!id.empty()) write_file(path, id + "\n");
    os::set_machine_id_path(path.string());
    zeb_common::detail::reset_machine_uid_for_test();
  }

  static fs::path identity_file() { return zeb_common::config::config_file_path(""); }

  static void set_layer(zeb_common::config::OptionLayer& layer, zeb_common::config::OptionMap values) {
    std::unique_lock lock(layer.mutex);
    layer.value = std::move(values);
  }

  fs::path root_;
};

// The id that the default scripted address 00:11:22:33:44:55 gives.
inline constexpr const char* kDefaultMacId = "36914261";

}  // namespace identity_test
