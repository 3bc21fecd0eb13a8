#include "common/custom_client_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "zeb_common/config/options.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"
#include "zeb_common/password_security.h"

namespace libvantrel::common {
namespace {

namespace cfg = zeb_common::config;
namespace fs = std::filesystem;
using Map = cfg::OptionMap;

std::string b64(std::string_view json) {
  return zeb_common::password_security::base64_encode(
      {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
}

Map copy(const cfg::OptionLayer& layer) {
  std::shared_lock lock(layer.mutex);
  return layer.value;
}

// The seven maps the configuration can fill, and the application name.
struct Outcome {
  Map default_display{}, default_local{}, default_settings{}, override_display{}, override_local{},
      override_settings{}, builtin{}, preset{};
  std::string app = std::string(cfg::DEFAULT_APP_NAME);
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    auto dump = [&](const char* name, const Map& m) {
      os << name << "{";
      for (const auto& [k, v] : m) os << k << "=" << v << ";";
      os << "} ";
    };
    dump("dd", o.default_display), dump("dl", o.default_local), dump("ds", o.default_settings);
    dump("od", o.override_display), dump("ol", o.override_local), dump("os", o.override_settings);
    dump("b", o.builtin), dump("p", o.preset);
    return os << "app=" << o.app;
  }
};

Outcome now() {
  return {copy(cfg::DEFAULT_DISPLAY_SETTINGS()), copy(cfg::DEFAULT_LOCAL_SETTINGS()), copy(cfg::DEFAULT_SETTINGS()),
          copy(cfg::OVERRIDE_DISPLAY_SETTINGS()), copy(cfg::OVERRIDE_LOCAL_SETTINGS()), copy(cfg::OVERRIDE_SETTINGS()),
          copy(cfg::BUILTIN_SETTINGS()), copy(cfg::PRESET_SETTINGS()), cfg::app_name()};
}

class CustomClientConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    char tmpl[] = "/tmp/custom-config-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    reset();
    fs::remove_all(dir_);
  }
  static void reset() {
    cfg::detail::reset_option_layers_for_test();
    cfg::set_app_name(std::string(cfg::DEFAULT_APP_NAME));
  }
  fs::path write(std::string_view content) {
    fs::path file = dir_ / "custom_.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }
  fs::path dir_;
};

TEST_F(CustomClientConfigTest, EntriesAreSortedIntoTheirGroups) {
  struct Case {
    const char* name;
    const char* json;
    Outcome want;
  };
  const Map view_both{{"view_only", "Y"}, {"view-only", "Y"}};
  const Map both_forms{{"my-key", "v"}, {"my_key", "v"}};
  const Case cases[] = {
      {"forced proxy", R"({"override-settings":{"proxy-url":"socks5://p:1"}})",
       {.override_settings = {{"proxy-url", "socks5://p:1"}}}},
      {"override pass wins for built-ins",
       R"({"default-settings":{"allow-hostname-as-id":"Y"},"override-settings":{"allow-hostname-as-id":"N"}})",
       {.builtin = {{"allow-hostname-as-id", "N"}}}},
      {"display group is tried first", R"({"default-settings":{"touch-mode":"Y"}})",
       {.default_display = {{"touch-mode", "Y"}}}},
      {"hyphen form of a display key", R"({"default-settings":{"view-only":"Y"}})",
       {.default_display = {{"view_only", "Y"}}}},
      {"canonical underscore form is unknown", R"({"default-settings":{"view_only":"Y"}})",
       {.default_display = view_both, .default_local = view_both, .default_settings = view_both,
        .builtin = view_both}},
      {"unknown key with a hyphen", R"({"default-settings":{"my-key":"v"}})",
       {.default_display = both_forms, .default_local = both_forms, .default_settings = both_forms,
        .builtin = both_forms}},
      {"unknown plain key", R"({"override-settings":{"plain":"1"}})",
       {.override_display = {{"plain", "1"}}, .override_local = {{"plain", "1"}},
        .override_settings = {{"plain", "1"}}, .builtin = {{"plain", "1"}}}},
      {"local and settings groups", R"({"default-settings":{"lang":"de","enable-keyboard":"N","theme":1}})",
       {.default_local = {{"lang", "de"}}, .default_settings = {{"enable-keyboard", "N"}}}},
      {"non-string entries and groups", R"({"default-settings":{"enable-keyboard":true},"override-settings":"x"})", {}},
      {"presets", R"({"password":"pw","salt":"s","n":5,"app-name":7,"default-settings":[1]})",
       {.preset = {{"password", "pw"}, {"salt", "s"}}}},
      {"later duplicate wins", R"({"password":"a","password":"b"})", {.preset = {{"password", "b"}}}},
  };
  for (const Case& c : cases) {
    reset();
    zeb_common::log::CaptureSink sink;
    apply_custom_client_config(b64(c.json));
    EXPECT_EQ(now(), c.want) << c.name;
    EXPECT_TRUE(sink.messages().empty()) << c.name;
  }
}

TEST_F(CustomClientConfigTest, FileRenamesTheApplication) {
  load_custom_client_config_from(write(b64(R"({"app-name":"Big Remote"})") + "\r\n"));
  EXPECT_EQ(now(), Outcome{.app = "Big Remote"});
}

TEST_F(CustomClientConfigTest, FailuresLeaveTheDefaults) {
  const std::string good = b64(R"({"app-name":"X","password":"p"})");
  struct Case {
    const char* name;
    std::string content;
    const char* error;  // nullptr: silent
  };
  const Case cases[] = {
      {"line break inside the base64", good.substr(0, 8) + "\n" + good.substr(8), "Failed to decode custom client config"},
      {"not base64", "%%%%", "Failed to decode custom client config"},
      {"missing padding", good.substr(0, good.find('=')), "Failed to decode custom client config"},
      {"white space only", " \n\t ", "Failed to parse custom client config"},
      {"not JSON", b64("{app-name}"), "Failed to parse custom client config"},
      {"array at the top", b64(R"([{"app-name":"X"}])"), "Failed to parse custom client config"},
      {"trailing character", b64(R"({"app-name":"X"}x)"), "Failed to parse custom client config"},
      {"byte-order mark", b64("\xEF\xBB\xBF{\"app-name\":\"X\"}"), "Failed to parse custom client config"},
      {"invalid UTF-8 in a string", b64("{\"app-name\":\"\xFF\"}"), "Failed to parse custom client config"},
      {"file not UTF-8", good + "\xFF", "Failed to read custom client config"},
  };
  for (const Case& c : cases) {
    zeb_common::log::CaptureSink sink;
    load_custom_client_config_from(write(c.content));
    EXPECT_EQ(now(), Outcome{}) << c.name;
    EXPECT_EQ(sink.messages(zeb_common::log::Level::Error), std::vector<std::string>{c.error}) << c.name;
  }
  zeb_common::log::CaptureSink sink;
  load_custom_client_config_from(dir_ / "missing.txt");
  load_custom_client_config_from(dir_);
  EXPECT_EQ(now(), Outcome{});
  EXPECT_TRUE(sink.messages().empty());
  load_custom_client_config_from(write("  " + good + "\n"));
  EXPECT_EQ(now(), (Outcome{.preset = {{"password", "p"}}, .app = "X"}));
}

TEST(SettingGroupsTest, LookupMapsUseTheHyphenForm) {
  SettingGroupLookups lookups = build_setting_group_lookups();
  EXPECT_EQ(lookups.display.size(), DISPLAY_SETTING_KEYS.size());
  EXPECT_EQ(lookups.local.size(), LOCAL_SETTING_KEYS.size());
  EXPECT_EQ(lookups.settings.size(), SETTING_KEYS.size());
  EXPECT_EQ(lookups.builtin.size(), BUILTIN_SETTING_KEYS.size());
  EXPECT_EQ(lookups.display.at("use-all-my-displays-for-the-remote-session"), "use_all_my_displays_for_the_remote_session");
  EXPECT_EQ(lookups.local.at("hideAbTagsPanel"), "hideAbTagsPanel");
}

}  // namespace
}  // namespace libvantrel::common
