#include "ipc/fs/ipc_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/detached.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ipc/client.h"
#include "ipc/data_writer.h"
#include "ipc/fs/tests/ipc_test_support.h"
#include "ipc/fs/listener.h"
#include "ipc/fs/probe.h"
#include "zeb_common/config/paths.h"
#include "base/log.h"

namespace libvantrel::ipc::ipc_fs {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using zeb_common::Error;
using zeb_common::ErrorKind;
using zeb_common::Result;

constexpr uid_t kNobody = 65534;

std::string os_text(int code) { return fmt::format("{}", Error::from_errno(code)); }

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs with the effective uid of another user while alive (root only).
class AsUser {
 public:
  explicit AsUser(uid_t uid) { ok_ = ::seteuid(uid) == 0; }
  ~AsUser() {
    if (ok_) (void)::seteuid(0);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Each test works under an application name of its own, so its socket directories
// ("/tmp/<name>-service", "/tmp/<name>-<uid>") are its own.
class IpcFsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_umask_ = ::umask(022); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(service_dir() + ".target", ec);
    ::umask(saved_umask_);
  }
  std::string service_dir() const { return names_.service_dir(); }
  std::string user_dir() const { return names_.user_dir(); }

  test_support::ScopedIpcName names_{"ipcfs-test"};
  mode_t saved_umask_ = 0;
};

TEST_F(IpcFsTest, CreatesDirectoryWithModeOfPostfixKind) {
  struct Case {
    const char* postfix;
    bool protected_postfix;
    unsigned mode;
  };
  const Case cases[] = {{"_service", true, 0711}, {"_uinput_", true, 0711},   {"_uinput_1", true, 0711},
                        {"", false, 0700},        {"_servicex", false, 0700}, {"_uinput", false, 0700}};
  for (const Case& c : cases) {
    EXPECT_EQ(zeb_common::config::is_protected_ipc_postfix(c.postfix), c.protected_postfix) << c.postfix;
    EXPECT_EQ(ipc_socket_mode(c.postfix), c.protected_postfix ? 0666u : 0600u) << c.postfix;
    const std::string dir = c.protected_postfix ? service_dir() : user_dir();
    fs::remove_all(dir);
    // 022 takes nothing from 0711 or 0700: no repair needed.
    auto r = prepare_ipc_parent_dir(c.postfix);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(*r) << c.postfix;
    EXPECT_EQ(mode_of(dir), c.mode) << c.postfix;
  }

  // A mask of 077 takes the bits the protected mode gives others: restored, and a repair.
  fs::remove_all(service_dir());
  ::umask(077);
  auto r = prepare_ipc_parent_dir("_service");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(mode_of(service_dir()), 0711u);
}

TEST_F(IpcFsTest, RepairsWrongModeOfOwnDirectory) {
  for (unsigned bad : {0755u, 0700u, 01711u, 04711u}) {
    ASSERT_TRUE(fs::create_directory(service_dir()) || fs::is_directory(service_dir()));
    ASSERT_EQ(::chmod(service_dir().c_str(), bad), 0);
    auto r = prepare_ipc_parent_dir("_service");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(*r) << std::oct << bad;
    EXPECT_EQ(mode_of(service_dir()), 0711u);
    auto again = prepare_ipc_parent_dir("_service");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
  }
}

TEST_F(IpcFsTest, OrdinaryUserRepairsModeOfOwnDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  const std::string dir = fmt::format("/tmp/{}-{}", names_.name(), kNobody);
  zeb_common::Result<bool> r;
  {
    AsUser nobody(kNobody);
    ASSERT_TRUE(nobody.ok());
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    r = prepare_ipc_parent_dir("_t");
  }
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(mode_of(dir), 0700u);
  fs::remove_all(dir);
}

TEST_F(IpcFsTest, RootTakesOverProtectedDirectoryOfAnotherOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory another owner needs root";
  ASSERT_TRUE(fs::create_directory(service_dir()));
  ASSERT_EQ(::chown(service_dir().c_str(), 501, 777), 0);
  ASSERT_EQ(::chmod(service_dir().c_str(), 0755), 0);

  auto r = prepare_ipc_parent_dir("_service");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  struct stat st {};
  ASSERT_EQ(::stat(service_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 777u);
  EXPECT_EQ(st.st_mode & 07777, 0711u);

  // Root takes over only protected directories.
  ASSERT_TRUE(fs::create_directory(user_dir()));
  ASSERT_EQ(::chown(user_dir().c_str(), 501, 777), 0);
  auto other = prepare_ipc_parent_dir("_other");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(),
            fmt::format("unsafe ipc parent owner, postfix=_other, expected uid 0, got 501: {}", user_dir()));
  EXPECT_EQ(other.error().kind(), ErrorKind::PermissionDenied);
}

TEST_F(IpcFsTest, RefusesDirectoryOfAnotherOwnerWhenNotRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory another owner needs root";
  ASSERT_TRUE(fs::create_directory(service_dir()));
  ASSERT_EQ(::chmod(service_dir().c_str(), 0755), 0);
  zeb_common::Result<bool> r;
  {
    AsUser nobody(kNobody);
    ASSERT_TRUE(nobody.ok());
    r = prepare_ipc_parent_dir("_service");
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), fmt::format("unsafe ipc parent owner, postfix=_service, expected uid {}, got 0: {}",
                                             kNobody, service_dir()));
  EXPECT_EQ(r.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(mode_of(service_dir()), 0755u);
  EXPECT_TRUE(fs::is_empty(service_dir()));
}

TEST_F(IpcFsTest, RefusesSymbolicLinkOrFileInPlaceOfDirectory) {
  const std::string target = service_dir() + ".target";
  ASSERT_TRUE(fs::create_directory(target));
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  fs::create_directory_symlink(target, service_dir());
  // Linux reports a final link opened as a directory without following as ENOTDIR.
  auto r = prepare_ipc_parent_dir("_service");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            fmt::format("failed to open ipc parent dir (no-follow): postfix=_service, parent={}, err={}", service_dir(),
                        os_text(ENOTDIR)));
  EXPECT_EQ(mode_of(target), 0755u);

  // A dangling link is not followed to create its target.
  fs::remove(service_dir());
  fs::remove(target);
  fs::create_directory_symlink(target, service_dir());
  EXPECT_FALSE(prepare_ipc_parent_dir("_service").has_value());
  EXPECT_FALSE(fs::exists(target));

  fs::remove(service_dir());
  write_all(service_dir(), "x");
  auto file = prepare_ipc_parent_dir("_service");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(),
            fmt::format("failed to open ipc parent dir (no-follow): postfix=_service, parent={}, err={}", service_dir(),
                        os_text(ENOTDIR)));
}

class DirFd {
 public:
  explicit DirFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

void make_socket_file(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST_F(IpcFsTest, RemovesAnyEntryThroughTheDirectory) {
  const std::string dir = service_dir();
  ASSERT_TRUE(fs::create_directory(dir));
  const std::string outside = dir + ".target";
  write_all(outside, "keep");
  make_socket_file(dir + "/sock");
  write_all(dir + "/file", "x");
  fs::create_symlink(outside, dir + "/link");
  fs::create_directory(dir + "/empty");
  DirFd fd(dir);
  ASSERT_GE(fd.get(), 0);

  for (const char* entry : {"sock", "file", "link", "empty", "missing"}) {
    auto r = remove_ipc_parent_entry(fd.get(), dir, entry);
    EXPECT_TRUE(r.has_value()) << entry << ": " << r.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/" + entry))) << entry;
  }
  EXPECT_EQ(read_all(outside), "keep");
  fs::remove(outside);

  fs::create_directories(dir + "/full/inner");
  auto full = remove_ipc_parent_entry(fd.get(), dir, "full");
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message(),
            fmt::format("failed to remove preexisting ipc parent dir entry by fd: parent={}, entry=full, err={}", dir,
                        os_text(ENOTEMPTY)));
  EXPECT_TRUE(fs::exists(dir + "/full/inner"));

  auto slash = remove_ipc_parent_entry(fd.get(), dir, "full/inner");
  ASSERT_FALSE(slash.has_value());
  EXPECT_EQ(slash.error().message(),
            fmt::format("invalid ipc parent entry name (contains '/'): parent={}, entry=full/inner", dir));
  EXPECT_EQ(slash.error().kind(), ErrorKind::InvalidInput);
  auto nul = remove_ipc_parent_entry(fd.get(), dir, std::string_view("full\0x", 6));
  ASSERT_FALSE(nul.has_value());
  EXPECT_TRUE(nul.error().message().starts_with("invalid ipc parent entry name: parent=")) << nul.error();
  EXPECT_EQ(nul.error().kind(), ErrorKind::InvalidInput);
  EXPECT_TRUE(fs::exists(dir + "/full/inner"));
}

TEST_F(IpcFsTest, ScrubRemovesSocketAndPidFileOnly) {
  const std::string dir = service_dir();
  auto missing = scrub_ipc_parent_dir("_service");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            fmt::format("failed to open ipc parent dir for scrub (no-follow): postfix=_service, parent={}, err={}", dir,
                        os_text(ENOENT)));

  ASSERT_TRUE(fs::create_directory(dir));
  make_socket_file(dir + "/ipc_service");
  write_all(dir + "/ipc_service.pid", "1");
  write_all(dir + "/ipc_other", "x");
  ASSERT_TRUE(scrub_ipc_parent_dir("_service").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/ipc_service")));
  EXPECT_FALSE(fs::exists(dir + "/ipc_service.pid"));
  EXPECT_TRUE(fs::exists(dir + "/ipc_other"));
  // Nothing left to remove is no failure.
  EXPECT_TRUE(scrub_ipc_parent_dir("_service").has_value());
}

TEST_F(IpcFsTest, ReadsPidFileStrictly) {
  struct Case {
    std::string content;
    std::optional<std::uint32_t> pid;
  };
  const Case cases[] = {
      {" 1234\n", 1234},
      {"+17", 17},
      {"42", 42},
      {"\u00a0\u30009\u2028", 9},             // Unicode white space is trimmed
      {std::string(63, ' ') + "7", 7},        // exactly 64 bytes
      {std::string(64, ' ') + "7", {}},       // the digits lie beyond the first 64 bytes
      {"4294967297", 1},                      // the low 32 bits of the value
      {"18446744073709551615", 4294967295u},  // the largest value
      {"18446744073709551616", {}},           // overflow
      {"0", {}},
      {"-5", {}},
      {"12ab", {}},
      {"+", {}},
      {"++1", {}},
      {"1 2", {}},
      {"", {}},
      {"\xff"
       "1",
       {}},
  };
  ASSERT_TRUE(fs::create_directory(service_dir()));
  const std::string pid_path = service_dir() + "/ipc_service.pid";
  EXPECT_EQ(read_ipc_pid_file("_service"), std::nullopt);  // missing
  for (const Case& c : cases) {
    write_all(pid_path, c.content);
    EXPECT_EQ(read_ipc_pid_file("_service"), c.pid) << '"' << c.content << '"';
  }

  // Not a regular file, or reached through a symbolic link: no pid, and a FIFO does not
  // block the reader.
  fs::remove(pid_path);
  ASSERT_EQ(::mkfifo(pid_path.c_str(), 0600), 0);
  EXPECT_EQ(read_ipc_pid_file("_service"), std::nullopt);
  fs::remove(pid_path);
  fs::create_directory(pid_path);
  EXPECT_EQ(read_ipc_pid_file("_service"), std::nullopt);
  fs::remove(pid_path);
  write_all(service_dir() + "/real", "1234");
  fs::create_symlink(service_dir() + "/real", pid_path);
  EXPECT_EQ(read_ipc_pid_file("_service"), std::nullopt);
}

TEST_F(IpcFsTest, WritesPidFileAsDigitsOnly) {
  ASSERT_TRUE(fs::create_directory(service_dir()));
  const std::string pid_path = service_dir() + "/ipc_service.pid";
  const std::string digits = std::to_string(::getpid());
  ASSERT_TRUE(write_ipc_pid_file("_service").has_value());
  EXPECT_EQ(read_all(pid_path), digits);
  EXPECT_EQ(mode_of(pid_path), 0600u);
  EXPECT_EQ(read_ipc_pid_file("_service"), static_cast<std::uint32_t>(::getpid()));

  // An older, longer file of a wider mode is rewritten whole.
  write_all(pid_path, "123456789012345\n");
  ASSERT_EQ(::chmod(pid_path.c_str(), 0644), 0);
  ASSERT_TRUE(write_ipc_pid_file("_service").has_value());
  EXPECT_EQ(read_all(pid_path), digits);
  EXPECT_EQ(mode_of(pid_path), 0600u);

  // A symbolic link is not followed; its target keeps its content.
  fs::remove(pid_path);
  write_all(service_dir() + "/real", "keep");
  fs::create_symlink(service_dir() + "/real", pid_path);
  auto link = write_ipc_pid_file("_service");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().message(),
            fmt::format("failed to open pid file with no-follow '{}': {}", pid_path, os_text(ELOOP)));
  EXPECT_EQ(read_all(service_dir() + "/real"), "keep");
}

TEST_F(IpcFsTest, LeavesPidFileOfAnotherOwnerUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  ASSERT_TRUE(fs::create_directory(service_dir()));
  const std::string pid_path = service_dir() + "/ipc_service.pid";
  write_all(pid_path, "999\n");
  ASSERT_EQ(::chmod(pid_path.c_str(), 0644), 0);
  ASSERT_EQ(::chown(pid_path.c_str(), kNobody, kNobody), 0);
  auto r = write_ipc_pid_file("_service");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            fmt::format("pid file owner mismatch: expected uid 0, got {} for '{}'", kNobody, pid_path));
  EXPECT_EQ(r.error().kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(read_all(pid_path), "999\n");
  EXPECT_EQ(mode_of(pid_path), 0644u);
}

// ---------------------------------------------------------------------------------
// Binding: the liveness check, the stale entries, the socket and the pid file.

using test_support::run_on;
using zeb_common::log::Level;

// g++ 12 takes the coroutine frame's own allocation and release for a mismatched pair
// (a false warning, gone in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> answer_sync_reads(IpcListener& listener, const Data& records) {
  for (;;) {
    auto accepted = co_await accept_ipc_stream(listener);
    if (!accepted) co_return;
    IpcConnection conn(std::move(accepted->socket));
    auto request = co_await conn.next();
    if (request && *request && (*request)->holds<data::SyncConfig>()) {
      auto sent = co_await conn.send(records);
      (void)sent;
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

class IpcListenerTest : public IpcFsTest {
 protected:
  Result<IpcListener> bind(const std::string& postfix, std::uint64_t probe_ms = IPC_PROBE_LIMIT_MS) {
    return run_on(ctx_, bind_ipc_listener(postfix, open_probe_channel, probe_ms));
  }
  std::string socket_path(const std::string& postfix) const { return zeb_common::config::ipc_path(postfix); }

  // Serves configuration reads with the records, one connection after another.
  void serve_sync_reads(IpcListener& listener) {
    asio::co_spawn(ctx_, answer_sync_reads(listener, records_), asio::detached);
  }

  // Whether a client gets through to the socket of `postfix`.
  bool reachable(const std::string& postfix) { return run_on(ctx_, ipc::connect(1000, postfix)).has_value(); }

  std::vector<zeb_common::log::CaptureSink::Entry> records(Level level) const {
    std::vector<zeb_common::log::CaptureSink::Entry> out;
    for (auto& e : sink_.entries())
      if (e.level == level) out.push_back(e);
    return out;
  }

  // Exactly one record of `level` was logged, with this target and text.
  void expect_one_record(Level level, std::string_view target, const std::string& message) const {
    auto got = records(level);
    ASSERT_EQ(got.size(), 1u) << message;
    EXPECT_EQ(got[0].target, target);
    EXPECT_EQ(got[0].message, message);
  }

  const Data records_{data::SyncConfig{std::pair{zeb_common::config::Config{}, zeb_common::config::Config2{}}}};
  asio::io_context ctx_{1};
  zeb_common::log::CaptureSink sink_;
};

TEST_F(IpcListenerTest, FirstStartCreatesDirectorySocketAndPidFile) {
  struct Case {
    const char* postfix;
    unsigned dir_mode;
    unsigned socket_mode;
    const char* started;
  };
  const Case cases[] = {{"_service", 0711, 0666, "Started protected ipc service server: postfix=_service"},
                        {"_uinput_1", 0711, 0666, "Started ipc_uinput_1 server at path: {}"},
                        {"_t", 0700, 0600, "Started ipc_t server at path: {}"}};
  ::umask(077);
  for (const Case& c : cases) {
    sink_.clear();
    auto listener = bind(c.postfix);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    const std::string path = socket_path(c.postfix);
    const std::string dir = fs::path(path).parent_path();
    EXPECT_EQ(mode_of(dir), c.dir_mode) << c.postfix;
    EXPECT_EQ(mode_of(path), c.socket_mode) << c.postfix;
    EXPECT_TRUE(fs::is_socket(path));
    EXPECT_EQ(mode_of(path + ".pid"), 0600u);
    EXPECT_EQ(read_all(path + ".pid"), std::to_string(::getpid()));
    expect_one_record(Level::Info, "libvantrel::ipc", fmt::format(fmt::runtime(c.started), path));
    EXPECT_TRUE(records(Level::Warn).empty());
  }
}

TEST_F(IpcListenerTest, AcceptsNonBlockingCloseOnExecStreams) {
  auto listener = bind("_t");
  ASSERT_TRUE(listener.has_value()) << listener.error();
  test_support::spawn_detached(ctx_, ipc::connect(1000, "_t"));
  auto accepted = run_on(ctx_, accept_ipc_stream(*listener));
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  const int fd = accepted->socket.native_handle();
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(accepted->peer_path, "");
}

TEST_F(IpcListenerTest, LiveServerIsLeftAlone) {
  for (const std::string postfix : {"_service", "_uinput_live"}) {
    auto first = bind(postfix);
    ASSERT_TRUE(first.has_value()) << first.error();
    serve_sync_reads(*first);
    sink_.clear();

    auto second = bind(postfix);
    ASSERT_FALSE(second.has_value()) << postfix;
    EXPECT_EQ(second.error().kind(), ErrorKind::AddrInUse);
    expect_one_record(
        Level::Error, "libvantrel::ipc",
        fmt::format("Failed to start ipc{} server at path {}: {}", postfix, socket_path(postfix), os_text(EADDRINUSE)));
    // The first server still owns the socket and the pid file.
    EXPECT_TRUE(reachable(postfix)) << postfix;
    EXPECT_EQ(read_all(socket_path(postfix) + ".pid"), std::to_string(::getpid()));
  }
}

// On "_service" a server is alive only when it serves the configuration read with the
// records; a bare acknowledgement of the read does not count. Other postfixes need only
// the connection.
TEST_F(IpcListenerTest, OnTheServiceChannelOnlyServedRecordsCountAsAlive) {
  const Data acknowledgement{data::SyncConfig{}};
  ASSERT_EQ(data_to_json(acknowledgement), R"({"t":"SyncConfig","c":null})");
  struct Case {
    const char* postfix;
    bool records;  // the first server answers with the records, else with the acknowledgement
    bool alive;
  };
  const Case cases[] = {
      {"_service", true, true},
      {"_service", false, false},
      {"_uinput_ack", false, true},
  };
  for (const Case& c : cases) {
    asio::io_context ctx(1);
    auto first = run_on(ctx, bind_ipc_listener(c.postfix, open_probe_channel, 200));
    ASSERT_TRUE(first.has_value()) << first.error();
    asio::co_spawn(ctx, answer_sync_reads(*first, c.records ? records_ : acknowledgement), asio::detached);
    auto second = run_on(ctx, bind_ipc_listener(c.postfix, open_probe_channel, 200));
    EXPECT_EQ(!second.has_value(), c.alive) << c.postfix << (c.records ? " with records" : " acknowledging");
    if (c.alive && !second.has_value()) {
      EXPECT_EQ(second.error().kind(), ErrorKind::AddrInUse);
    }
    fs::remove_all(fs::path(socket_path(c.postfix)).parent_path());
  }
}

TEST_F(IpcListenerTest, DeadOrSilentServerIsReplaced) {
  ASSERT_TRUE(fs::create_directory(service_dir()));
  ASSERT_EQ(::chmod(service_dir().c_str(), 0711), 0);
  const std::string path = socket_path("_service");

  // Dead: a socket file nobody listens on.
  make_socket_file(path);
  {
    auto listener = bind("_service");
    ASSERT_TRUE(listener.has_value()) << listener.error();
    EXPECT_TRUE(reachable("_service"));
  }

  // Silent: a listener that takes connections but never answers the configuration read.
  // Its pid file names this very program, so it is probed twice, 50 ms each.
  fs::remove(path);
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(os::bind_unix_socket(silent, path).has_value());
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_TRUE(write_ipc_pid_file("_service").has_value());
  auto listener = bind("_service", 50);
  ::close(silent);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  EXPECT_TRUE(reachable("_service"));
}

// Under a flood of connections the listener's backlog fills and a connect is refused with
// EAGAIN: a server listens there, so the socket is no stale one to remove.
TEST_F(IpcListenerTest, ListenerWithAFullBacklogIsAlive) {
  ASSERT_TRUE(prepare_ipc_parent_dir("_uinput_x").has_value());
  const std::string path = socket_path("_uinput_x");
  int busy = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_TRUE(os::bind_unix_socket(busy, path).has_value());
  ASSERT_EQ(::listen(busy, 0), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  std::vector<int> held;
  int refused = 0;
  while (refused == 0 && held.size() < 64) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      held.push_back(fd);
    } else {
      refused = errno;
      ::close(fd);
    }
  }
  ASSERT_EQ(refused, EAGAIN);

  EXPECT_TRUE(run_on(ctx_, check_existing_ipc_server(open_probe_channel, "_uinput_x")));
  EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
  for (int fd : held) ::close(fd);
  ::close(busy);
}

TEST_F(IpcListenerTest, ServerOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a server as another user needs root";
  ASSERT_TRUE(prepare_ipc_parent_dir("_uinput_x").has_value());
  const std::string path = socket_path("_uinput_x");
  {
    test_support::ForeignListener foreign(path, kNobody);
    ASSERT_TRUE(foreign.ready());
    EXPECT_FALSE(run_on(ctx_, check_existing_ipc_server(open_probe_channel, "_uinput_x")));
    expect_one_record(
        Level::Warn, "libvantrel::ipc::ipc_fs",
        fmt::format("Not trusting the ipc server on postfix=_uinput_x: it runs as uid {}, not as root or uid 0",
                    kNobody));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(foreign.finish(), 0);
  }
  auto listener = bind("_uinput_x");
  ASSERT_TRUE(listener.has_value()) << listener.error();
}

TEST_F(IpcListenerTest, RootRepairsAndScrubsForeignProtectedDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory another owner needs root";
  ASSERT_TRUE(fs::create_directory(service_dir()));
  const std::string path = socket_path("_service");
  write_all(path, "left behind");
  write_all(path + ".pid", "999");
  ASSERT_EQ(::chown((path + ".pid").c_str(), 501, 501), 0);
  ASSERT_EQ(::chown(service_dir().c_str(), 501, 777), 0);
  ASSERT_EQ(::chmod(service_dir().c_str(), 0755), 0);

  auto listener = bind("_service");
  ASSERT_TRUE(listener.has_value()) << listener.error();
  struct stat st {};
  ASSERT_EQ(::stat(service_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 777u);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  EXPECT_TRUE(fs::is_socket(path));
  // The other owner's pid file went with the scrub, so a new one could be written.
  EXPECT_EQ(read_all(path + ".pid"), std::to_string(::getpid()));
  EXPECT_TRUE(records(Level::Warn).empty());
}

TEST_F(IpcListenerTest, PidFileOfAnotherOwnerOnlyWarns) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs root";
  ASSERT_TRUE(prepare_ipc_parent_dir("_service").has_value());
  const std::string pid_path = socket_path("_service") + ".pid";
  write_all(pid_path, "999");
  ASSERT_EQ(::chown(pid_path.c_str(), kNobody, kNobody), 0);

  auto listener = bind("_service");
  ASSERT_TRUE(listener.has_value()) << listener.error();
  expect_one_record(
      Level::Warn, "libvantrel::ipc::ipc_fs",
      fmt::format("Failed to write pid file for postfix '_service', path='{}', err=pid file owner mismatch: "
                  "expected uid 0, got {} for '{}'",
                  pid_path, kNobody, pid_path));
  EXPECT_EQ(read_all(pid_path), "999");
}

TEST_F(IpcListenerTest, NonEmptyDirectoryInPlaceOfSocket) {
  const std::string path = socket_path("_service");
  fs::create_directories(path + "/inner");
  ASSERT_EQ(::chmod(service_dir().c_str(), 0711), 0);
  auto listener = bind("_service");
  ASSERT_FALSE(listener.has_value());
  EXPECT_EQ(listener.error().kind(), ErrorKind::AddrInUse);
  expect_one_record(
      Level::Debug, "libvantrel::ipc::ipc_fs",
      fmt::format("Failed to remove stale ipc socket via secure parent fd: postfix=_service, err=failed to "
                  "remove preexisting ipc parent dir entry by fd: parent={}, entry=ipc_service, err={}",
                  service_dir(), os_text(ENOTEMPTY)));
  EXPECT_TRUE(fs::exists(path + "/inner"));
}

TEST_F(IpcListenerTest, SocketPathLimit) {
  // "/tmp/" + name + "-service/ipc_service": 5 + name + 20 bytes.
  for (size_t len : {size_t{103}, size_t{104}}) {
    test_support::ScopedIpcName names("limit", len - 25);
    const std::string path = socket_path("_service");
    ASSERT_EQ(path.size(), len);
    sink_.clear();
    auto listener = bind("_service");
    if (len == 103) {
      EXPECT_TRUE(listener.has_value()) << listener.error();
      continue;
    }
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(listener.error().message(), "path must be shorter than SUN_LEN");
    expect_one_record(
        Level::Error, "libvantrel::ipc",
        fmt::format("Failed to start ipc_service server at path {}: path must be shorter than SUN_LEN", path));
  }
}

}  // namespace
}  // namespace libvantrel::ipc::ipc_fs
