#include <gtest/gtest.h>

#include "config_store_fixture.h"
#include "os/users.h"

namespace store_test {
namespace {

using PathsTest = StoreFixture;

TEST_F(PathsTest, DefaultNamesGiveTheSettingsLogAndSocketPaths) {
  const fs::path dir = settings_dir();
  EXPECT_EQ(cfg::config_path("x.txt"), dir / "x.txt");
  EXPECT_EQ(cfg::config_path("/abs/name"), fs::path("/abs/name"));
  EXPECT_EQ(cfg::config_file_path(""), dir / "Vantrel.toml");
  EXPECT_EQ(cfg::config_file_path("2"), dir / "Vantrel2.toml");
  EXPECT_EQ(cfg::config_file_path("_local"), dir / "Vantrel_local.toml");
  EXPECT_EQ(cfg::config_file_path("_hwcodec"), dir / "Vantrel_hwcodec.toml");
  EXPECT_EQ(cfg::log_path(), home() / "Library/Logs/Vantrel");
  EXPECT_EQ(cfg::ipc_path("_service"), "/tmp/Vantrel-service/ipc_service");
}

TEST_F(PathsTest, RenamedApplicationChangesOnlyTheFolderNameForSpaces) {
  cfg::set_app_name("Big Remote");
  const fs::path dir = home() / "Library/Preferences/com.morvent.Big-Remote";
  EXPECT_EQ(cfg::config_file_path(""), dir / "Big Remote.toml");
  EXPECT_EQ(cfg::config_file_path("2"), dir / "Big Remote2.toml");
  EXPECT_EQ(cfg::log_path(), home() / "Library/Logs/Big Remote");
  EXPECT_EQ(cfg::ipc_dir(501, "_service"), "/tmp/Big Remote-service");

  cfg::set_app_name("a.b");
  EXPECT_EQ(cfg::config_file_path("2").filename(), "a.b2.toml");
  EXPECT_EQ(cfg::config_file_path("").filename(), "a.b.toml");
}

TEST_F(PathsTest, EmptyApplicationName) {
  cfg::set_app_name("");
  const fs::path dir = home() / "Library/Preferences/com.morvent";
  EXPECT_EQ(cfg::config_file_path("2"), dir / "2.toml");
  EXPECT_EQ(cfg::config_file_path("_local"), dir / "_local.toml");
  EXPECT_EQ(cfg::config_file_path(""), home() / "Library/Preferences/com.morvent.toml");
}

TEST_F(PathsTest, ApplicationSupportAnywhereInTheFolderBecomesPreferences) {
  ::setenv("HOME", "/x/Application Support/h", 1);
  EXPECT_EQ(cfg::config_file_path("2"), fs::path("/x/Preferences/h/Library/Preferences/com.morvent.Vantrel/Vantrel2.toml"));
}

TEST_F(PathsTest, EmptyHomeFallsBackToTheUserDatabase) {
  auto db_home = os::user_home(os::real_uid());
  if (!db_home) GTEST_SKIP() << "the real user has no home directory in the user database";
  ::setenv("HOME", "", 1);
  EXPECT_EQ(cfg::log_path(), fs::path(*db_home) / "Library/Logs/Vantrel");
  ::unsetenv("HOME");
  EXPECT_EQ(cfg::config_file_path("2"), fs::path(*db_home) / "Library/Preferences/com.morvent.Vantrel/Vantrel2.toml");
}

TEST(IpcPathsTest, ProtectedPostfixesShareTheServiceFolder) {
  struct Case {
    const char* postfix;
    const char* dir;
  };
  const Case cases[] = {
      {"_service", "/tmp/Vantrel-service"},   {"_uinput_", "/tmp/Vantrel-service"},
      {"_uinput_0", "/tmp/Vantrel-service"},  {"_service2", "/tmp/Vantrel-501"},
      {"_uinput", "/tmp/Vantrel-501"},        {"", "/tmp/Vantrel-501"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cfg::ipc_dir(501, c.postfix), c.dir) << c.postfix;
    EXPECT_EQ(cfg::is_protected_ipc_postfix(c.postfix), std::string_view(c.dir).ends_with("-service")) << c.postfix;
  }
  EXPECT_EQ(cfg::ipc_path(""), fmt::format("/tmp/Vantrel-{}/ipc", os::effective_uid()));
}

TEST(OptionMapsEqualTest, ComparesEntriesNotInsertionOrder) {
  cfg::OptionMap a{{"a", "x"}, {"b", "y"}};
  cfg::OptionMap b;
  b["b"] = "y";
  b["a"] = "x";
  EXPECT_TRUE(cfg::option_maps_equal({}, {}));
  EXPECT_TRUE(cfg::option_maps_equal(a, b));
  EXPECT_FALSE(cfg::option_maps_equal({{"a", "x"}}, a));
  EXPECT_FALSE(cfg::option_maps_equal({{"a", "x"}}, {{"a", "z"}}));
  EXPECT_FALSE(cfg::option_maps_equal({{"a", "x"}}, {{"c", "x"}}));
}

}  // namespace
}  // namespace store_test
