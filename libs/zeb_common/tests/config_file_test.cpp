#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config_store_fixture.h"

namespace store_test {
namespace {

// A small record for the generic load and store.
struct Rec {
  std::string name;
  std::int64_t count = 0;
  friend bool operator==(const Rec&, const Rec&) = default;
};

zeb_common::Result<Rec> read_rec(const toml::table& t) {
  Rec r;
  r.name = t["name"].value_or(std::string());
  r.count = t["count"].value_or(std::int64_t{0});
  return r;
}

cfg::TomlTable rec_table(const Rec& r) {
  return {{"name", cfg::TomlValue::string(r.name)}, {"count", cfg::TomlValue::integer(r.count)}};
}

constexpr std::string_view kSuffix = "_test";

class ConfigFileTest : public StoreFixture {
 protected:
  fs::path target() const { return settings_dir() / "Vantrel_test.toml"; }
  static Rec load() { return cfg::load_config_file<Rec>(kSuffix, &read_rec); }
  static void store(const Rec& r) { cfg::store_config_file(kSuffix, rec_table(r)); }
};

TEST_F(ConfigFileTest, StoredFileHasMode0600WhateverTheUmask) {
  fs::create_directories(settings_dir());
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    ::umask(mask);
    zeb_common::log::CaptureSink sink;
    store({"n", static_cast<std::int64_t>(mask)});
    ::umask(022);
    EXPECT_TRUE(errors(sink).empty());
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "umask " << mask;
    EXPECT_EQ(files_in(settings_dir()), std::vector<std::string>{"Vantrel_test.toml"});
    EXPECT_EQ(load(), (Rec{"n", static_cast<std::int64_t>(mask)}));
  }
}

TEST_F(ConfigFileTest, MissingFileGivesTheDefaultSilentlyAndCreatesNothing) {
  zeb_common::log::CaptureSink sink;
  EXPECT_EQ(load(), Rec{});
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_FALSE(fs::exists(home() / "Library"));
  store({"first", 1});
  EXPECT_EQ(load(), (Rec{"first", 1}));
}

TEST_F(ConfigFileTest, LeftoverAtTheFirstTemporaryNameIsSkippedAndKept) {
  using clock = std::chrono::system_clock;
  const clock::time_point t0 = clock::time_point(std::chrono::nanoseconds(1'700'000'000'000'000'000));
  auto ticks = std::make_shared<int>(0);
  cfg::detail::set_temp_name_clock_for_test([t0, ticks] { return t0 + std::chrono::nanoseconds((*ticks)++); });
  const std::string first = cfg::detail::temp_file_name(t0, 1);
  EXPECT_TRUE(first.ends_with("_1700000000000000000")) << first;
  EXPECT_NE(first.find(fmt::format("{}_ThreadId(", ::getpid())), std::string::npos) << first;
  write_file(settings_dir() / first, "leftover");

  store({"after", 2});
  EXPECT_EQ(load(), (Rec{"after", 2}));
  EXPECT_EQ(read_file(settings_dir() / first), "leftover");
  EXPECT_EQ(files_in(settings_dir()), (std::vector<std::string>{first, "Vantrel_test.toml"}));
}

TEST_F(ConfigFileTest, ClockBeforeTheEpochNamesByAttempt) {
  auto before = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
  EXPECT_TRUE(cfg::detail::temp_file_name(before, 7).ends_with(")_7"));
}

TEST_F(ConfigFileTest, FailedStoresLeaveTheOldFileWhole) {
  store({"old", 1});
  const std::string old_text = read_file(target());
  {
    // A value the TOML text cannot hold: nothing is written, no temporary file is made.
    zeb_common::log::CaptureSink sink;
    store({"bad \xff", 2});
    EXPECT_EQ(errors(sink),
              std::vector<std::string>{"Failed to store _test config: Failed to serialize configuration data into TOML"});
    EXPECT_EQ(read_file(target()), old_text);
    EXPECT_EQ(files_in(settings_dir()), std::vector<std::string>{"Vantrel_test.toml"});
  }
  {
    // The rename fails: the temporary file it made stays beside the untouched target.
    fs::remove(target());
    fs::create_directories(target() / "keep");
    zeb_common::log::CaptureSink sink;
    store({"new", 3});
    EXPECT_EQ(errors(sink), std::vector<std::string>{"Failed to store _test config: Failed to write configuration file"});
    EXPECT_TRUE(fs::is_directory(target() / "keep"));
    auto names = files_in(settings_dir());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0].find("_ThreadId("), std::string::npos);
    EXPECT_EQ(read_file(settings_dir() / names[0]), "name = 'new'\ncount = 3\n");
  }
}

TEST_F(ConfigFileTest, FolderThatCannotBeCreatedFailsBeforeAnyFile) {
  write_file(home() / "Library", "not a folder");
  zeb_common::log::CaptureSink sink;
  store({"x", 1});
  EXPECT_EQ(errors(sink), std::vector<std::string>{"Failed to store _test config: Failed to create directory"});
  EXPECT_EQ(files_in(home()), std::vector<std::string>{"Library"});
}

TEST(ConfigFileTargetTest, TargetWithoutParentIsABadFolder) {
  auto empty = cfg::detail::write_config_file("", "x");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "Bad configuration directory: \"\" is a root or prefix");
  auto root = cfg::detail::write_config_file("/", "x");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().text(), "Bad configuration directory: \"/\" is a root or prefix");
}

TEST_F(ConfigFileTest, LoadFailuresGiveTheDefaultWithOneErrorLine) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: read without error
    Rec expected;
  };
  const Case cases[] = {
      {"name = 'a'\ncount = 3\n", nullptr, {"a", 3}},
      {"\xEF\xBB\xBFname = 'bom'\n", nullptr, {"bom", 0}},
      {"name = 'a'\nname = 'b'\n", "Bad TOML data", {}},
      {"name = \n", "Bad TOML data", {}},
      {"name = 'caf\xC3'\n", "Failed to read configuration file", {}},
  };
  for (const Case& c : cases) {
    write_file(target(), c.text);
    zeb_common::log::CaptureSink sink;
    EXPECT_EQ(load(), c.expected) << c.text;
    std::vector<std::string> want;
    if (c.error) want.push_back(fmt::format("Failed to load config '{}': {}", target().string(), c.error));
    EXPECT_EQ(errors(sink), want) << c.text;
  }
  fs::remove(target());
  fs::create_directories(target());
  zeb_common::log::CaptureSink sink;
  EXPECT_EQ(load(), Rec{});
  EXPECT_EQ(errors(sink), std::vector<std::string>{fmt::format("Failed to load config '{}': Failed to read configuration file",
                                                               target().string())});
}

// Whoever can put something else than a file at a settings path must not freeze the service
// (a FIFO holds a blocking open until a writer comes) nor fill its memory (a device that never
// ends): only a regular file, through a link too, of sane size is read.
TEST_F(ConfigFileTest, OnlyARegularFileOfSaneSizeIsRead) {
  fs::create_directories(settings_dir());
  const std::string unreadable =
      fmt::format("Failed to load config '{}': Failed to read configuration file", target().string());
  auto expect_unreadable = [&](const char* what) {
    zeb_common::log::CaptureSink sink;
    EXPECT_EQ(load(), Rec{}) << what;
    EXPECT_EQ(errors(sink), std::vector<std::string>{unreadable}) << what;
  };

  write_file(settings_dir() / "elsewhere.toml", "name = 'linked'\n");
  fs::create_symlink(settings_dir() / "elsewhere.toml", target());
  {
    zeb_common::log::CaptureSink sink;
    EXPECT_EQ(load(), (Rec{"linked", 0}));
    EXPECT_TRUE(errors(sink).empty());
  }

  // A device that reads empty; only once its type is refused, one that never ends.
  fs::remove(target());
  fs::create_symlink("/dev/null", target());
  expect_unreadable("/dev/null");
  ASSERT_FALSE(HasFailure()) << "a device was read: reading /dev/zero would never end";
  fs::remove(target());
  fs::create_symlink("/dev/zero", target());
  expect_unreadable("/dev/zero");

  // A FIFO. The writer can open it only while a reader has it open, so it frees a load held
  // in a blocking open (which then reads an empty file) instead of letting the test hang.
  fs::remove(target());
  ASSERT_EQ(::mkfifo(target().c_str(), 0600), 0);
  std::atomic<bool> loaded{false};
  std::thread writer([&] {
    while (!loaded) {
      int fd = ::open(target().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  expect_unreadable("FIFO");
  loaded = true;
  writer.join();

  fs::remove(target());
  write_file(target(), "");
  fs::resize_file(target(), cfg::MAX_SETTINGS_FILE_BYTES + 1);
  expect_unreadable("over the size limit");
}

TEST(TomlWriterTest, PlainValuesFirstThenSectionsWithQuotedKeys) {
  using V = cfg::TomlValue;
  cfg::TomlTable doc{
      {"table", V::table({{"plain key", V::string("it's")}, {"b", V::boolean(true)}, {"inner", V::table({{"x", V::integer(-1)}})}})},
      {"s", V::string("line\nbreak \"q\" \\ \x01")},
      {"empty", V::string("")},
      {"one", V::array({V::integer(7)})},
      {"none", V::array({})},
      {"pair", V::array({V::bytes({1, 2}), V::bytes({255})})},
  };
  auto text = cfg::write_toml(doc);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text,
            "s = \"\"\"\nline\nbreak \"q\" \\\\ \\u0001\"\"\"\n"
            "empty = ''\n"
            "one = [7]\n"
            "none = []\n"
            "pair = [\n"
            "    [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "    [255],\n"
            "]\n"
            "\n"
            "[table]\n"
            "\"plain key\" = \"it's\"\n"
            "b = true\n"
            "\n"
            "[table.inner]\n"
            "x = -1\n");
  toml::table parsed = toml::parse(*text);
  EXPECT_EQ(parsed["s"].value_or(std::string()), "line\nbreak \"q\" \\ \x01");
  EXPECT_EQ(parsed["table"]["plain key"].value_or(std::string()), "it's");
  EXPECT_EQ(parsed["table"]["inner"]["x"].value_or(0), -1);
  EXPECT_EQ(parsed["pair"][0][1].value_or(0), 2);
}

TEST(TomlWriterTest, StringFormsReadBackUnchanged) {
  struct Case {
    std::string value;
    std::string written;  // the text after "k = "
  };
  const Case cases[] = {
      {"plain\ttab", "'plain\ttab'"},
      {"it's", R"("it's")"},
      {"del\x7f", R"("del\u007F")"},
      {"{\n  \"a\": 'b',\n\ttab\n}", "'''\n{\n  \"a\": 'b',\n\ttab\n}'''"},
      {"\nfirst line empty", "'''\n\nfirst line empty'''"},
      {"ends with two quotes\n''", "'''\nends with two quotes\n'''''"},
      {"three '''\nin a row", "\"\"\"\nthree '''\nin a row\"\"\""},
      {"del\x7f\nback\\slash \"\"\"", "\"\"\"\ndel\\u007F\nback\\\\slash \\\"\\\"\\\"\"\"\""},
      {"crlf\r\n\"\"\"\" four", "\"\"\"\ncrlf\\r\n\"\"\\\"\" four\"\"\""},
  };
  for (const Case& c : cases) {
    auto text = cfg::write_toml({{"k", cfg::TomlValue::string(c.value)}});
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "k = " + c.written + "\n") << c.value;
    toml::table parsed;
    ASSERT_NO_THROW(parsed = toml::parse(*text)) << *text;
    EXPECT_EQ(parsed["k"].value_or(std::string("?")), c.value) << *text;
  }
}

TEST(TomlWriterTest, RefusesWhatTomlCannotHold) {
  using V = cfg::TomlValue;
  EXPECT_FALSE(cfg::write_toml({{"k\xff", V::string("v")}}).has_value());
  EXPECT_FALSE(cfg::write_toml({{"k", V::array({V::table({})})}}).has_value());
}

}  // namespace
}  // namespace store_test
