// Configuration synchronisation against the running service.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "ipc/data_reader.h"
#include "ipc/data_writer.h"
#include "service_test_support.h"
#include "zeb_common/config/permanent_password.h"
#include "zeb_common/password_security.h"

namespace {

using namespace service_test;
using libvantrel::ipc::Data;
namespace data = libvantrel::ipc::data;
using Records = std::pair<zeb_common::config::Config, zeb_common::config::Config2>;

constexpr const char* kAck = R"({"t":"SyncConfig","c":null})";
constexpr const char* kRead = R"({"t":"SyncConfig"})";
constexpr const char* kServerRestart = "server restart";
constexpr const char* kAudioRestart = "restart the audio service, freezing now...";

std::optional<Records> records_in(const std::string& line) {
  if (!line.starts_with("frame ")) return std::nullopt;
  std::string_view payload = std::string_view(line).substr(6);
  auto d = libvantrel::ipc::decode_data_frame(
      std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  if (!d) return std::nullopt;
  auto* sync = d->get_if<data::SyncConfig>();
  if (sync == nullptr || !sync->payload) return std::nullopt;
  return *sync->payload;
}

std::string write_of(const Records& r) { return libvantrel::ipc::data_to_json(Data(data::SyncConfig{r})); }

// A running service and a client that passes its peer rules.
class ServiceSync : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service's protected socket";
    client_ = bundle_.add_client(bundle_.app());
    ASSERT_TRUE(bundle_.start());
  }

  ClientRun talk(const std::string& script) { return bundle_.client(client_, script); }

  Records read_records() {
    auto run = talk(std::string("send ") + kRead + "\nrecv\n");
    EXPECT_EQ(run.lines.size(), 1u);
    auto r = run.lines.empty() ? std::nullopt : records_in(run.lines[0]);
    EXPECT_TRUE(r.has_value()) << (run.lines.empty() ? "" : run.lines[0]);
    return r.value_or(Records{});
  }

  // Writes `r`; checks the acknowledgement and returns the records of a read made after it
  // on the same connection (so the write's side effects are in the log by then).
  Records write_records(const Records& r) {
    auto run = talk("send " + write_of(r) + "\nrecv\nsend " + kRead + "\nrecv\n");
    EXPECT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines.at(0), std::string("frame ") + kAck);
    auto after = run.lines.size() < 2 ? std::nullopt : records_in(run.lines[1]);
    EXPECT_TRUE(after.has_value());
    return after.value_or(Records{});
  }

  toml::table settings_file(const std::string& suffix, unsigned* mode = nullptr) {
    fs::path p = bundle_.settings_dir() / (bundle_.app() + suffix + ".toml");
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    if (mode) *mode = st.st_mode & 07777;
    return toml::parse_file(p.string());
  }

  ino_t inode(const std::string& suffix) {
    struct stat st{};
    ::stat((bundle_.settings_dir() / (bundle_.app() + suffix + ".toml")).c_str(), &st);
    return st.st_ino;
  }

  Bundle bundle_;
  fs::path client_;
};

TEST_F(ServiceSync, ReadReturnsBothRecords) {
  auto run = talk(std::string("send ") + kRead + "\nrecv\n");
  ASSERT_EQ(run.lines.size(), 1u);
  auto r = records_in(run.lines[0]);
  ASSERT_TRUE(r.has_value()) << run.lines[0];
  EXPECT_FALSE(r->first.id.empty()) << "the service made its device id";
  EXPECT_TRUE(run.lines[0].starts_with(R"(frame {"t":"SyncConfig","c":[{"id":)")) << run.lines[0];
}

TEST_F(ServiceSync, WriteIsStoredInBothFilesAndReturnedByTheNextRead) {
  Records r = read_records();
  r.first.password = "plain-password";
  r.first.salt = "salt-as-held";
  r.first.key_pair.secret_key.assign(64, 7);
  r.first.key_pair.public_key.assign(32, 9);
  r.second.unlock_pin = "2468";
  r.second.socks = zeb_common::config::Socks5Server{"127.0.0.1:1080", "proxy-user", "proxy-password"};
  r.second.trusted_devices = "trusted-devices-as-held";
  r.second.options["api-server"] = "https://api.example.invalid";

  EXPECT_EQ(write_records(r), r);

  unsigned mode = 0;
  auto identity = settings_file("", &mode);
  EXPECT_EQ(mode, 0600u);
  EXPECT_FALSE(identity.contains("id"));
  auto encrypted = [](std::optional<std::string> v) { return v && v->starts_with("00") && v->size() > 2; };
  EXPECT_TRUE(encrypted(identity["enc_id"].value<std::string>()));
  EXPECT_TRUE(encrypted(identity["password"].value<std::string>()));
  EXPECT_EQ(identity["salt"].value<std::string>(), "salt-as-held");
  auto* pair = identity["key_pair"].as_array();
  ASSERT_NE(pair, nullptr);
  ASSERT_EQ(pair->size(), 2u);
  EXPECT_EQ(pair->at(0).as_array()->size(), 64u);
  EXPECT_EQ(pair->at(0).as_array()->at(0).value<int64_t>(), 7);
  EXPECT_EQ(pair->at(1).as_array()->at(31).value<int64_t>(), 9);

  auto settings = settings_file("2", &mode);
  EXPECT_EQ(mode, 0600u);
  EXPECT_TRUE(encrypted(settings["unlock_pin"].value<std::string>()));
  EXPECT_TRUE(encrypted(settings["socks"]["password"].value<std::string>()));
  EXPECT_EQ(settings["socks"]["username"].value<std::string>(), "proxy-user");
  EXPECT_EQ(settings["trusted_devices"].value<std::string>(), "trusted-devices-as-held");
  EXPECT_EQ(settings["options"]["api-server"].value<std::string>(), "https://api.example.invalid");

  // A password already in the hash form is stored as held.
  namespace pp = zeb_common::config::permanent_password;
  namespace ps = zeb_common::password_security;
  auto digest = pp::hash_password_with_salt("pw", r.first.salt);
  std::string inner = "00" + ps::base64_encode(digest);
  auto sealed = ps::machine_key_crypt(std::span(reinterpret_cast<const std::uint8_t*>(inner.data()), inner.size()), true);
  ASSERT_TRUE(sealed.has_value());
  r.first.password = "01" + ps::base64_encode(*sealed);
  EXPECT_EQ(write_records(r), r);
  EXPECT_EQ(settings_file("")["password"].value<std::string>(), r.first.password);
}

TEST_F(ServiceSync, IdenticalWriteStoresNothingAndHasNoSideEffect) {
  Records r = read_records();
  r.second.options["stop-service"] = "N";
  write_records(r);
  auto identity = inode(""), settings = inode("2");
  auto before = bundle_.log_messages();
  EXPECT_EQ(write_records(r), r);
  EXPECT_EQ(inode(""), identity);
  EXPECT_EQ(inode("2"), settings);
  EXPECT_EQ(bundle_.log_messages(), before);
}

TEST_F(ServiceSync, SideEffectRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> options;
    std::size_t restarts, audio;
  };
  const Case cases[] = {
      // The fallback change alone decides: the other server options are not compared.
      {"insecure TLS fallback", {{"allow-insecure-tls-fallback", "Y"}, {"stop-service", "Y"}}, 1, 0},
      {"several server options", {{"api-server", "https://b.invalid"}, {"disable-udp", "Y"}, {"allow-websocket", "Y"}}, 1, 0},
      {"audio after the fallback", {{"allow-insecure-tls-fallback", "N"}, {"audio-input", "Mic"}, {"voice-call-input", "Headset"}}, 1, 2},
      {"audio after a server option", {{"stop-service", "N"}, {"audio-input", "Line"}}, 1, 1},
      {"audio only", {{"voice-call-input", "Speaker"}}, 0, 1},
  };
  for (const auto& c : cases) {
    Records r = read_records();
    for (const auto& [k, v] : c.options) r.second.options[k] = v;
    auto before = bundle_.log_messages();
    write_records(r);
    auto after = bundle_.log_messages();
    std::vector<std::string> added(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
    EXPECT_EQ(count(added, kServerRestart), c.restarts) << c.name;
    EXPECT_EQ(count(added, kAudioRestart), c.audio) << c.name;
  }
}

TEST_F(ServiceSync, NonSyncMessageIsLoggedAndEndsTheConnection) {
  auto run = talk("send {\"t\":\"Close\"}\nrecv\n");
  EXPECT_EQ(run.lines, std::vector<std::string>{"closed"});
  EXPECT_EQ(count(bundle_.log_messages(),
                  "Rejected non-sync data on protected _service IPC channel: postfix=_service, "
                  "data_kind=Discriminant(7), peer_uid=Some(0)"),
            1u);
}

TEST_F(ServiceSync, UndecodableFrameEndsTheConnectionSilently) {
  auto before = bundle_.log_messages();
  auto run = talk(std::string("send {\"t\":\"SyncConfig\"} trailing\nrecv\nsend ") + kRead + "\nrecv\n");
  EXPECT_EQ(run.lines, (std::vector<std::string>{"closed", "closed"}));
  EXPECT_EQ(bundle_.log_messages(), before);
}

}  // namespace
