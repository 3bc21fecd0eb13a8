#include "ipc/fs/ipc_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ipc/fs/ipc_fs_paths.h"
#include "zeb_common/config/paths.h"
#include "zeb_common/log.h"

namespace libvantrel::ipc::ipc_fs {
namespace {

namespace fs = std::filesystem;
using zeb_common::Error;
using zeb_common::ErrorKind;

constexpr uid_t kNobody = 65534;

std::string os_text(int code) { return fmt::format("{}", Error::from_errno(code)); }

unsigned mode_of(const std::string& path) {
  struct stat st{};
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
  void SetUp() override {
    saved_app_ = zeb_common::config::app_name();
    static int counter = 0;
    app_ = fmt::format("ipcfs-test-{}-{}", ::getpid(), counter++);
    zeb_common::config::set_app_name(app_);
    saved_umask_ = ::umask(022);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(service_dir(), ec);
    fs::remove_all(user_dir(), ec);
    fs::remove_all(service_dir() + ".target", ec);
    zeb_common::config::set_app_name(saved_app_);
    ::umask(saved_umask_);
  }
  std::string service_dir() const { return "/tmp/" + app_ + "-service"; }
  std::string user_dir() const { return fmt::format("/tmp/{}-{}", app_, ::geteuid()); }

  std::string app_;
  std::string saved_app_;
  mode_t saved_umask_ = 0;
};

TEST_F(IpcFsTest, CreatesDirectoryWithModeOfPostfixKind) {
  struct Case {
    const char* postfix;
    bool protected_postfix;
    unsigned mode;
  };
  const Case cases[] = {{"_service", true, 0711}, {"_uinput_", true, 0711}, {"_uinput_1", true, 0711},
                        {"", false, 0700},        {"_servicex", false, 0700}, {"_uinput", false, 0700}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_protected_ipc_postfix(c.postfix), c.protected_postfix) << c.postfix;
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

TEST_F(IpcFsTest, RootTakesOverProtectedDirectoryOfAnotherOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory another owner needs root";
  ASSERT_TRUE(fs::create_directory(service_dir()));
  ASSERT_EQ(::chown(service_dir().c_str(), 501, 777), 0);
  ASSERT_EQ(::chmod(service_dir().c_str(), 0755), 0);

  auto r = prepare_ipc_parent_dir("_service");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(*r);
  struct stat st{};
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
  EXPECT_EQ(r.error().message(),
            fmt::format("unsafe ipc parent owner, postfix=_service, expected uid {}, got 0: {}", kNobody, service_dir()));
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
      {"\xff" "1", {}},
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

}  // namespace
}  // namespace libvantrel::ipc::ipc_fs
