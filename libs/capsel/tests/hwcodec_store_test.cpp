#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "base/log.h"
#include "capsel/hwcodec.h"
#include "hwcodec_test_home.h"
#include "zeb_common/config/paths.h"

namespace {

namespace hw = capsel::common::hwcodec;
namespace fs = std::filesystem;
using zeb_common::log::Level;

constexpr const char* kDefaultFile =
    "config = '''\n{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}'''\n";

class HwCodecStoreTest : public hwcodec_test::TestHome {
 protected:
  static fs::path record_file() { return zeb_common::config::config_file_path("_hwcodec"); }
  static std::string file_text() {
    std::ifstream in(record_file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(HwCodecStoreTest, NothingBeforeASetThenTheDefaultForAnUnreadableText) {
  EXPECT_EQ(hw::get_hwcodec_config(), std::nullopt);
  EXPECT_FALSE(hw::hwcodec_config_received());
  EXPECT_FALSE(fs::exists(record_file()));
  for (const char* text : {"not json", ""}) {
    fs::remove(record_file());
    zeb_common::log::CaptureSink sink;
    hw::set_hwcodec_config(text);
    EXPECT_EQ(hw::get_hwcodec_config(), hw::HwCodecConfig{});
    EXPECT_TRUE(hw::hwcodec_config_received());
    EXPECT_EQ(file_text(), kDefaultFile);
    EXPECT_EQ(record_file().filename(), "Vantrel_hwcodec.toml");
    EXPECT_EQ(sink.messages(Level::Info), std::vector<std::string>{"set hwcodec config"});
    EXPECT_EQ(sink.messages(Level::Debug),
              std::vector<std::string>{"HwCodecConfig { signature: 0, ram_encode: [], ram_decode: [] }"});
    EXPECT_TRUE(sink.messages(Level::Error).empty());
  }
}

TEST_F(HwCodecStoreTest, LaterSetReplacesTheRecordInMemoryAndInTheFile) {
  hw::set_hwcodec_config(R"({"signature":5})");
  EXPECT_EQ(hw::get_hwcodec_config(), (hw::HwCodecConfig{5, {}, {}}));
  EXPECT_EQ(file_text(), "config = '''\n{\n  \"signature\": 5,\n  \"ram_encode\": [],\n  \"ram_decode\": []\n}'''\n");

  hw::set_hwcodec_config(R"([6,[["it's","H265",-1,"AV_HWDEVICE_TYPE_VAAPI"]]])");
  const hw::HwCodecConfig second{
      6, {{"it's", std::nullopt, hw::CodecFormat::H265, -1, hw::HwDeviceType::AV_HWDEVICE_TYPE_VAAPI}}, {}};
  EXPECT_EQ(hw::get_hwcodec_config(), second);
  // One single quote still fits the literal form.
  EXPECT_EQ(file_text(),
            "config = '''\n{\n  \"signature\": 6,\n  \"ram_encode\": [\n    {\n      \"name\": \"it's\",\n"
            "      \"format\": \"H265\",\n      \"priority\": -1,\n      \"hwdevice\": \"AV_HWDEVICE_TYPE_VAAPI\"\n"
            "    }\n  ],\n  \"ram_decode\": []\n}'''\n");
  // The copy handed out is the caller's own.
  auto copy = hw::get_hwcodec_config();
  copy->ram_encode.clear();
  EXPECT_EQ(hw::get_hwcodec_config(), second);
}

TEST_F(HwCodecStoreTest, NamesALiteralCannotHoldUseTheBasicForm) {
  hw::set_hwcodec_config(R"({"ram_decode":[["a'''b\u007f","VP8",0,"AV_HWDEVICE_TYPE_NONE"]]})");
  const std::string text = file_text();
  EXPECT_EQ(text,
            "config = \"\"\"\n{\n  \"signature\": 0,\n  \"ram_encode\": [],\n  \"ram_decode\": [\n    {\n"
            "      \"name\": \"a'''b\\u007F\",\n      \"format\": \"VP8\",\n      \"priority\": 0,\n"
            "      \"hwdevice\": \"AV_HWDEVICE_TYPE_NONE\"\n    }\n  ]\n}\"\"\"\n");
  // The file reads back to the pretty text of the record.
  toml::table doc = toml::parse(text);
  EXPECT_EQ(doc["config"].value_or(std::string()), hw::hwcodec_config_to_pretty_json(*hw::get_hwcodec_config()));
}

TEST_F(HwCodecStoreTest, FailedStoreIsLoggedAndTheRecordStillKept) {
  // A file where the settings folder should be.
  fs::create_directories(root() / "home/Library");
  std::ofstream(root() / "home/Library/Preferences") << "x";
  zeb_common::log::CaptureSink sink;
  hw::set_hwcodec_config("[9]");
  EXPECT_EQ(sink.messages(Level::Error),
            std::vector<std::string>{"Failed to store _hwcodec config: Failed to create directory"});
  EXPECT_EQ(hw::get_hwcodec_config(), (hw::HwCodecConfig{9, {}, {}}));
  EXPECT_TRUE(hw::hwcodec_config_received());
}

TEST_F(HwCodecStoreTest, CheckRequestAfterASetStartsNothing) {
  hw::ProbeSettings s;
  s.executable_path = [] { return zeb_common::Result<std::string>(zeb_common::fail("none")); };
  hw::detail::set_probe_settings_for_test(s);
  hw::set_hwcodec_config("{}");
  hw::start_check_hwcodec_config();
  EXPECT_EQ(hw::detail::probe_threads_started_for_test(), 0);
  hw::detail::set_probe_settings_for_test(std::nullopt);
}

}  // namespace
