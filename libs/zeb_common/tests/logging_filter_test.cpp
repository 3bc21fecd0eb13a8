#include <gtest/gtest.h>

#include <chrono>

#include "zeb_common/logging.h"

using zeb_common::log::Filter;
using zeb_common::log::Level;
using zeb_common::log::Record;

namespace {

struct Probe {
  Level level;
  const char* target;
  bool passes;
};

void expect_probes(const Filter& f, std::string_view spec, std::initializer_list<Probe> probes) {
  for (const auto& p : probes)
    EXPECT_EQ(f.enabled(p.level, p.target), p.passes)
        << "filter \"" << spec << "\", " << zeb_common::log::level_name(p.level) << " " << p.target;
}

}  // namespace

TEST(LoggingFilter, DefaultIsDebugWithClientLibraryGroupsAtWarn) {
  Filter f = Filter::default_filter();
  EXPECT_EQ(f.max_level(), Level::Debug);
  expect_probes(f, "default",
                {
                    {Level::Debug, "libvantrel::ipc", true},
                    {Level::Error, "zeb_common::config", true},
                    {Level::Trace, "libvantrel::ipc", false},
                    {Level::Info, "zeb_common::http", false},
                    {Level::Warn, "zeb_common::http::client", true},
                    {Level::Info, "zeb_common::tls_backend", false},
                    {Level::Error, "zeb_common::tls_backend::session", true},
                    {Level::Debug, "zeb_common::tls", true},
                    {Level::Debug, "webrtc::ice", false},
                    {Level::Warn, "webrtc", true},
                });
}

TEST(LoggingFilter, ParsedSpecifications) {
  struct Case {
    const char* spec;
    Level max;
    std::initializer_list<Probe> probes;
  };
  const Case cases[] = {
      {"info", Level::Info, {{Level::Debug, "libvantrel::ipc", false}, {Level::Info, "libvantrel::ipc", true}}},
      // Longest matching path decides, whatever the order of the entries.
      {"zeb_common=error, warn ,zeb_common::config=trace",
       Level::Trace,
       {{Level::Trace, "zeb_common::config::permanent_password", true},
        {Level::Warn, "zeb_common::proxy", false},
        {Level::Error, "zeb_common::proxy", true},
        {Level::Warn, "libvantrel::ipc", true},
        {Level::Info, "libvantrel::ipc", false}}},
      // Without a global level, a record that no entry matches is dropped.
      {"zeb_common=debug",
       Level::Debug,
       {{Level::Error, "libvantrel::ipc", false}, {Level::Debug, "zeb_common::config", true}}},
      // Prefixes are compared byte for byte, not by path segment.
      {"libvantrel::ip=info", Level::Info, {{Level::Info, "libvantrel::ipc::ipc_auth", true}}},
      {"off", Level::Off, {{Level::Error, "libvantrel::ipc", false}}},
      {"debug,libvantrel::ipc=off",
       Level::Debug,
       {{Level::Error, "libvantrel::ipc", false}, {Level::Debug, "libvantrel::common", true}}},
      {"INFO,zeb_common=Trace,", Level::Trace, {{Level::Info, "x", true}, {Level::Trace, "zeb_common", true}}},
      // A later entry for the same module replaces the earlier one.
      {"a=trace,a=error", Level::Error, {{Level::Warn, "a", false}, {Level::Error, "a", true}}},
  };
  for (const auto& c : cases) {
    auto f = Filter::parse(c.spec);
    ASSERT_TRUE(f.has_value()) << c.spec << ": " << f.error();
    EXPECT_EQ(f->max_level(), c.max) << c.spec;
    expect_probes(*f, c.spec, c.probes);
  }
}

TEST(LoggingFilter, InvalidSpecificationsAreRejected) {
  for (const char* spec : {"info,zeb_common::config=loud", "verbose", "=info", "a=b=info", "a=", "", " , ",
                           "zeb_common::config"}) {
    EXPECT_FALSE(Filter::parse(spec).has_value()) << "\"" << spec << "\"";
  }
}

TEST(LoggingFilter, EnvironmentValueReplacesDefaultOnlyWhenWhollyValid) {
  EXPECT_FALSE(Filter::from_env("info").enabled(Level::Debug, "libvantrel::ipc"));
  EXPECT_TRUE(Filter::from_env("info").enabled(Level::Info, "libvantrel::ipc"));
  // One bad entry: the whole default applies, not the valid part.
  for (const char* value : {static_cast<const char*>(nullptr), "info,libvantrel=loud", "info\xff"}) {
    Filter f = Filter::from_env(value);
    EXPECT_TRUE(f.enabled(Level::Debug, "libvantrel::ipc")) << (value ? value : "unset");
    EXPECT_FALSE(f.enabled(Level::Info, "webrtc")) << (value ? value : "unset");
    EXPECT_EQ(f.max_level(), Level::Debug);
  }
}

TEST(LoggingFormat, LineLayout) {
  using namespace std::chrono;
  // 2024-03-05 07:08:09.000042 UTC
  const system_clock::time_point t = sys_days{year{2024} / 3 / 5} + 7h + 8min + 9s + 42us;
  struct Case {
    seconds offset;
    Record record;
    const char* line;
  };
  const Case cases[] = {
      {1h, {Level::Info, "libvantrel::ipc", "src/ipc/server.cpp", 120, "listening"},
       "[2024-03-05 08:08:09.000042 +01:00] INFO [src/ipc/server.cpp:120] listening\n"},
      {-(3h + 30min), {Level::Warn, "t", nullptr, 0, "no location"},
       "[2024-03-05 03:38:09.000042 -03:30] WARN [<unnamed>:0] no location\n"},
      {0s, {Level::Error, "t", "", 7, "a {} b"}, "[2024-03-05 07:08:09.000042 +00:00] ERROR [<unnamed>:7] a {} b\n"},
      {-8h, {Level::Debug, "t", "f.cpp", 1, ""}, "[2024-03-04 23:08:09.000042 -08:00] DEBUG [f.cpp:1] \n"},
      {5h + 45min, {Level::Trace, "t", "f.cpp", 2, "x"}, "[2024-03-05 12:53:09.000042 +05:45] TRACE [f.cpp:2] x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(zeb_common::log::format_line(c.record, t, c.offset), c.line);
}
