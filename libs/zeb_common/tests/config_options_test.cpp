#include <gtest/gtest.h>

#include "config_store_fixture.h"

namespace store_test {
namespace {

using cfg::Config;
using cfg::Config2;

class OptionsTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    set_layer(cfg::OVERRIDE_SETTINGS(), {{"forced", "F"}, {"forced-empty", ""}});
    set_layer(cfg::DEFAULT_SETTINGS(), {{"forced", "dF"}, {"forced-empty", "dE"}, {"d", "D"}, {"both", "dB"}});
  }
  static cfg::OptionMap stored() { return Config2::get().options; }
  static void store_options(cfg::OptionMap m) {
    Config2 c = Config2::get();
    c.options = std::move(m);
    Config2::set(std::move(c));
  }
};

TEST_F(OptionsTest, LookupGoesOverrideThenStoredThenDefault) {
  store_options({{"forced", "s"}, {"forced-empty", "s"}, {"both", "sB"}, {"stored-only", "S"}});
  struct Case {
    const char* key;
    const char* value;
  };
  for (const Case& c : {Case{"forced", "F"}, Case{"forced-empty", ""}, Case{"both", "sB"}, Case{"stored-only", "S"},
                        Case{"d", "D"}, Case{"nowhere", ""}})
    EXPECT_EQ(Config::get_option(c.key), c.value) << c.key;
  EXPECT_EQ(Config::get_options(), (cfg::OptionMap{{"forced", "F"},
                                                   {"forced-empty", ""},
                                                   {"d", "D"},
                                                   {"both", "sB"},
                                                   {"stored-only", "S"}}));
  EXPECT_EQ(cfg::lookup_option(cfg::OVERRIDE_SETTINGS(), {}, cfg::DEFAULT_SETTINGS(), "nowhere"), std::nullopt);
}

TEST_F(OptionsTest, SetOptionStoresOnlyWhatDiffers) {
  struct Case {
    const char* key;
    const char* value;
    bool writes;
    cfg::OptionMap after;
  };
  store_options({{"forced", "s"}, {"d", "s"}, {"x", "1"}});
  const Case cases[] = {
      {"x", "1", false, {{"forced", "s"}, {"d", "s"}, {"x", "1"}}},      // already stored
      {"d", "D", true, {{"forced", "s"}, {"x", "1"}}},                   // equal to the default
      {"forced", "anything", true, {{"x", "1"}}},                        // forced key
      {"forced", "again", false, {{"x", "1"}}},                          // nothing left to remove
      {"y", "", false, {{"x", "1"}}},                                    // empty, not stored
      {"x", "", true, {}},                                               // empty removes
      {"new", "N", true, {{"new", "N"}}},                                // stored
      {"new", "M", true, {{"new", "M"}}},                                // replaced
  };
  for (const Case& c : cases) {
    const ino_t before = inode_of(config2_file());
    Config::set_option(c.key, c.value);
    EXPECT_EQ(stored(), c.after) << c.key << "=" << c.value;
    EXPECT_EQ(inode_of(config2_file()) != before, c.writes) << c.key << "=" << c.value;
    EXPECT_EQ(Config2::load().options, c.after) << c.key << "=" << c.value;
  }
  EXPECT_EQ(Config::get_option("d"), "D");
}

TEST_F(OptionsTest, SetOptionsReplacesTheStoredLayerWithWhatIsWorthStoring) {
  store_options({{"old", "1"}});
  Config::set_options({{"forced", "x"}, {"d", "D"}, {"both", ""}, {"kept", "K"}});
  const cfg::OptionMap want{{"both", ""}, {"kept", "K"}};
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(Config2::load().options, want);
  EXPECT_EQ(Config::get_option("both"), "");

  const ino_t before = inode_of(config2_file());
  Config::set_options({{"both", ""}, {"kept", "K"}, {"d", "D"}});
  EXPECT_EQ(inode_of(config2_file()), before);
  Config::set_options({{"kept", "K"}});
  EXPECT_EQ(stored(), (cfg::OptionMap{{"kept", "K"}}));
}

TEST_F(OptionsTest, StoringRulesAgainstTheLayers) {
  EXPECT_FALSE(cfg::should_store_option(cfg::OVERRIDE_SETTINGS(), "forced-empty", cfg::DEFAULT_SETTINGS(), "v"));
  EXPECT_FALSE(cfg::should_store_option(cfg::OVERRIDE_SETTINGS(), "d", cfg::DEFAULT_SETTINGS(), "D"));
  EXPECT_TRUE(cfg::should_store_option(cfg::OVERRIDE_SETTINGS(), "d", cfg::DEFAULT_SETTINGS(), "d"));
  EXPECT_TRUE(cfg::should_store_option(cfg::OVERRIDE_SETTINGS(), "nowhere", cfg::DEFAULT_SETTINGS(), ""));
  EXPECT_TRUE(cfg::default_setting_equals("d", "D"));
  EXPECT_FALSE(cfg::default_setting_equals("d", "d"));
  EXPECT_FALSE(cfg::default_setting_equals("nowhere", ""));
}

}  // namespace
}  // namespace store_test
