#include "zeb_common/config/local_config.h"

#include <gtest/gtest.h>

#include "config_store_fixture.h"

namespace store_test {
namespace {

using cfg::LocalConfig;

TEST(LocalConfigReadTest, EachFieldFallsBackAloneOrTheWholeRecordFails) {
  LocalConfig base;
  base.remote_id = "123";
  base.kb_layout_type = "ISO";
  base.size = {1, -2, 3, 4};
  base.fav = {"a", "b"};
  base.options = {{"lang", "de"}};
  base.ui_flutter = {{"k", "v"}};
  auto with = [&](auto edit) {
    LocalConfig c = base;
    edit(c);
    return c;
  };
  const std::string head = "remote_id = '123'\nkb_layout_type = 'ISO'\nfav = ['a', 'b']\n";
  const std::string tail = "[options]\nlang = 'de'\n[ui_flutter]\nk = 'v'\n";
  const std::string good_size = "size = [1, -2, 3, 4]\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<LocalConfig> expected;  // nullopt: the whole read fails
  } const cases[] = {
      {"all fields", head + good_size + tail, base},
      {"extra keys ignored", head + good_size + "other = 1\n" + tail + "[more]\nx = 'y'\n", base},
      {"size of three", head + "size = [1, 2, 3]\n" + tail, with([](LocalConfig& c) { c.size = {}; })},
      {"size of five", head + "size = [1, 2, 3, 4, 5]\n" + tail, with([](LocalConfig& c) { c.size = {}; })},
      {"size out of range", head + "size = [1, 2, 3, 2147483648]\n" + tail, with([](LocalConfig& c) { c.size = {}; })},
      {"size with a string", head + "size = [1, 2, '3', 4]\n" + tail, with([](LocalConfig& c) { c.size = {}; })},
      {"remote_id an integer", "remote_id = 5\nkb_layout_type = 'ISO'\nfav = ['a', 'b']\n" + good_size + tail,
       with([](LocalConfig& c) { c.remote_id.clear(); })},
      {"fav with a number", "remote_id = '123'\nkb_layout_type = 'ISO'\nfav = ['a', 1]\n" + good_size + tail,
       with([](LocalConfig& c) { c.fav.clear(); })},
      {"options with an integer", head + good_size + "[options]\nlang = 'de'\nn = 1\n[ui_flutter]\nk = 'v'\n",
       with([](LocalConfig& c) { c.options.clear(); })},
      {"ui_flutter as a string", head + good_size + "ui_flutter = 'x'\n[options]\nlang = 'de'\n",
       with([](LocalConfig& c) { c.ui_flutter.clear(); })},
      {"key twice", head + "remote_id = '9'\n" + good_size + tail, std::nullopt},
      {"not TOML", head + "size = [\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = cfg::local_config_from_toml_text(c.text);
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.name;
    if (r.has_value()) {
      EXPECT_EQ(*r, *c.expected) << c.name;
    }
  }
  EXPECT_EQ(cfg::local_config_from_toml_text(cfg::local_config_to_toml(base)), base);
}

class LocalConfigTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    cfg::detail::reset_local_config_for_test();
  }
  void TearDown() override {
    cfg::detail::reset_local_config_for_test();
    StoreFixture::TearDown();
  }
  static fs::path local_file() { return cfg::config_file_path("_local"); }
};

TEST_F(LocalConfigTest, FileIsReadOnceLenientlyAndWrittenBackWithoutUnknownKeys) {
  write_file(local_file(), "remote_id = '42'\nsize = [1, 2, 3]\nextra = 'x'\nfav = ['f']\n[ui_flutter]\nu = 'v'\n");
  EXPECT_EQ(LocalConfig::get_option("enable-udp-punch"), "");
  LocalConfig::set_option("enable-udp-punch", "N");
  const LocalConfig stored = LocalConfig::load();
  EXPECT_EQ(stored.remote_id, "42");
  EXPECT_EQ(stored.size, (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(stored.fav, std::vector<std::string>{"f"});
  EXPECT_EQ(stored.ui_flutter, (cfg::OptionMap{{"u", "v"}}));
  EXPECT_EQ(stored.options, (cfg::OptionMap{{"enable-udp-punch", "N"}}));
  EXPECT_EQ(read_file(local_file()).find("extra"), std::string::npos);

  // Changes by another process are not read again.
  write_file(local_file(), "[options]\nenable-udp-punch = 'Y'\n");
  EXPECT_EQ(LocalConfig::get_option("enable-udp-punch"), "N");
}

TEST_F(LocalConfigTest, BadFileLoadsAsDefaultWithOneErrorLine) {
  write_file(local_file(), "remote_id = '1'\nremote_id = '2'\n");
  zeb_common::log::CaptureSink sink;
  EXPECT_EQ(LocalConfig::load(), LocalConfig{});
  EXPECT_EQ(errors(sink), std::vector<std::string>{fmt::format("Failed to load config '{}': Bad TOML data",
                                                               local_file().string())});
}

TEST_F(LocalConfigTest, OptionLayersAndTheLangRule) {
  set_layer(cfg::DEFAULT_LOCAL_SETTINGS(), {{"lang", "fr"}, {"theme", "dark"}});
  EXPECT_EQ(LocalConfig::get_option("lang"), "fr");

  // "default" stores the empty text, writing even when nothing changes.
  LocalConfig::set_option("lang", "default");
  EXPECT_EQ(LocalConfig::load().options, (cfg::OptionMap{{"lang", ""}}));
  EXPECT_EQ(LocalConfig::get_option("lang"), "");
  ino_t before = inode_of(local_file());
  LocalConfig::set_option("lang", "default");
  EXPECT_NE(inode_of(local_file()), before);

  // A value equal to the default is not stored; the empty value removes; an equal value
  // writes nothing.
  LocalConfig::set_option("theme", "dark");
  LocalConfig::set_option("custom", "1");
  EXPECT_EQ(LocalConfig::load().options, (cfg::OptionMap{{"lang", ""}, {"custom", "1"}}));
  before = inode_of(local_file());
  LocalConfig::set_option("custom", "1");
  LocalConfig::set_option("absent", "");
  EXPECT_EQ(inode_of(local_file()), before);
  LocalConfig::set_option("custom", "");
  EXPECT_EQ(LocalConfig::load().options, (cfg::OptionMap{{"lang", ""}}));

  // A forced key is removed from the stored layer instead, and the forced value wins.
  set_layer(cfg::OVERRIDE_LOCAL_SETTINGS(), {{"lang", ""}});
  LocalConfig::set_option("lang", "default");
  EXPECT_EQ(LocalConfig::load().options, cfg::OptionMap{});
  set_layer(cfg::OVERRIDE_LOCAL_SETTINGS(), {{"lang", "it"}});
  EXPECT_EQ(LocalConfig::get_option("lang"), "it");
}

}  // namespace
}  // namespace store_test
