#include "process_table/process_table.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <latch>
#include <map>
#include <thread>
#include <tuple>

extern char** environ;

namespace libvantrel::process_table {
namespace {

using Strings = std::vector<std::string>;

// A process-arguments buffer: count, then the given pieces verbatim.
std::string args_buffer(std::int32_t count, std::string_view rest) {
  std::string out(sizeof count, '\0');
  std::memcpy(out.data(), &count, sizeof count);
  out.append(rest);
  return out;
}

using namespace std::string_view_literals;

TEST(ProcessArgumentsTest, ParsesBufferLayouts) {
  struct Case {
    const char* what;
    std::int32_t count;
    std::string_view rest;
    std::string exe;
    Strings args;
    Strings env;
  };
  const Case cases[] = {
      {"program and options", 3, "./service\0\0\0./service\0--server\0x\0HOME=/root\0"sv, "./service",
       {"./service", "--server", "x"}, {"HOME=/root"}},
      // A run of NULs is one separator: the empty argument vanishes and the first
      // environment string takes its place.
      {"empty argument", 3, "/bin/p\0p\0\0b\0E=1\0F=2\0"sv, "/bin/p", {"p", "b", "E=1"}, {"F=2"}},
      {"no count", 0, "/bin/p\0E=1\0"sv, "/bin/p", {}, {"E=1"}},
      {"negative count", -2, "/bin/p\0E=1\0"sv, "/bin/p", {}, {"E=1"}},
      {"environment goes past empty strings", 1, "/p\0p\0A=1\0\0\0B=2\0\0"sv, "/p", {"p"}, {"A=1", "B=2"}},
      {"count beyond the buffer", 9, "/p\0a\0b"sv, "/p", {"a", "b"}, {}},
      {"path without NUL", 1, "/bin/p"sv, "/bin/p", {}, {}},
      {"bytes are not checked", 1, "/x\xff\0\xfe\0"sv, "/x\xff", {"\xfe"}, {}},
  };
  for (const Case& c : cases) {
    ProcessArguments p = parse_process_arguments(args_buffer(c.count, c.rest));
    EXPECT_EQ(p.exe_path, c.exe) << c.what;
    EXPECT_EQ(p.args, c.args) << c.what;
    EXPECT_EQ(p.env, c.env) << c.what;
  }
  for (std::string_view shorter : {""sv, "\x01\0\0"sv}) {
    ProcessArguments p = parse_process_arguments(shorter);
    EXPECT_TRUE(p.exe_path.empty() && p.args.empty() && p.env.empty());
  }
}

TEST(ProcessArgumentsTest, JoinsQuotedRuns) {
  struct Case {
    Strings in;
    Strings out;
  };
  const Case cases[] = {
      {{"p", "'a", "b", "c'"}, {"p", "'a b c'"}},
      {{"p", "'abc'", "d"}, {"p", "'abc'", "d"}},
      {{"p", "\"a", "b", "c"}, {"p", "\"a b c"}},
      {{"'a", "b\"", "c'", "d"}, {"'a b\" c'", "d"}},
      {{"\"a", "", "b\""}, {"\"a  b\""}},
      {{"", "x", ""}, {"", "x", ""}},
      {{"'"}, {"'"}},
  };
  for (const Case& c : cases) EXPECT_EQ(join_quoted_arguments(c.in), c.out);
}

TEST(ProcessArgumentsTest, NameIsPlainLastComponent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/usr/bin/service", "service"}, {"./service", "service"}, {"service", "service"},
      {"/a/b/", "b"},                  {"/a/..", ""},            {"/a/.", ""},
      {"/", ""},                       {"", ""},                 {"/a/\xff\xfe", ""},
  };
  for (auto [path, name] : cases) EXPECT_EQ(executable_name(path), name) << path;
}

TEST(ProcessArgumentsTest, KernelStates) {
  EXPECT_EQ(process_state_from_kernel('R').kind, ProcessState::Run);
  EXPECT_EQ(process_state_from_kernel('D').kind, ProcessState::Sleep);
  EXPECT_EQ(process_state_from_kernel('t').kind, ProcessState::Stop);
  EXPECT_EQ(process_state_from_kernel('Z').kind, ProcessState::Zombie);
  EXPECT_EQ(process_state_from_kernel('X'), (ProcessState{ProcessState::Unknown, 'X'}));
}

// Scripted processes for the refresh rules.
struct FakeProcess {
  std::optional<os::ProcessStatus> status;
  std::optional<std::string> exe;
  std::optional<std::string> arguments;
  std::string cwd = "/";
};

class FakeSource : public ProcessSource {
 public:
  std::map<pid_t, FakeProcess> procs;
  int extra_room = 8;
  std::uint64_t now = 1000;

  int pid_capacity() const override { return static_cast<int>(procs.size()) + extra_room; }
  int list_pids(std::span<pid_t> out) const override {
    size_t n = 0;
    for (auto& [pid, _] : procs) {
      if (n == out.size()) break;
      out[n++] = pid;
    }
    return static_cast<int>(n);
  }
  zeb_common::Result<os::ProcessStatus> status(pid_t pid) const override {
    const auto& p = procs.at(pid);
    if (!p.status) return zeb_common::fail_errno(ESRCH);
    return *p.status;
  }
  zeb_common::Result<std::string> exe_path(pid_t pid) const override { return text(procs.at(pid).exe); }
  zeb_common::Result<std::string> arguments(pid_t pid) const override { return text(procs.at(pid).arguments); }
  zeb_common::Result<os::ProcessMemory> memory(pid_t) const override { return os::ProcessMemory{4096, 8192}; }
  zeb_common::Result<os::ProcessDiskIo> disk_io(pid_t) const override { return zeb_common::fail_errno(EACCES); }
  zeb_common::Result<std::string> cwd(pid_t pid) const override { return procs.at(pid).cwd; }
  zeb_common::Result<std::string> root_dir(pid_t) const override { return std::string("/"); }
  std::uint64_t now_seconds() const override { return now; }

 private:
  static zeb_common::Result<std::string> text(const std::optional<std::string>& v) {
    if (!v) return zeb_common::fail_errno(EACCES);
    return *v;
  }
};

class ProcessTableRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source->procs[10] = {os::ProcessStatus{1, 501, 502, 20, 21, 'S', 400},
                         std::nullopt,
                         args_buffer(2, "/opt/app/service\0service\0'a b'\0K=V\0"sv),
                         "/home/\xff"};
    source->procs[11] = {std::nullopt, std::string("/usr/bin/without-status"), std::nullopt};
    source->procs[12] = {os::ProcessStatus{0, 0, 0, 0, 0, 'Q', 5000}, std::nullopt, std::nullopt};
    source->procs[13] = {os::ProcessStatus{0, 0, 0, 0, 0, 'R', 5000}, std::nullopt, args_buffer(0, "")};
  }
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
};

TEST_F(ProcessTableRefreshTest, BuildsEntriesFromStatusAndArguments) {
  ProcessTable table(source);
  table.refresh_processes();

  const ProcessEntry* e = table.process(10);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "service");
  EXPECT_EQ(e->exe_path, "/opt/app/service");
  EXPECT_EQ(e->args, (Strings{"service", "'a b'"}));
  EXPECT_EQ(e->env, Strings{"K=V"});
  EXPECT_EQ(e->parent_pid, 1);
  EXPECT_EQ(e->ruid, 501u);
  EXPECT_EQ(e->euid, 502u);
  EXPECT_EQ(e->rgid, 20u);
  EXPECT_EQ(e->egid, 21u);
  EXPECT_EQ(e->state.kind, ProcessState::Sleep);
  EXPECT_EQ(e->start_time, 400u);
  EXPECT_EQ(e->run_time, 600u);
  EXPECT_EQ(e->resident_bytes, 4096u);
  EXPECT_EQ(e->virtual_bytes, 8192u);
  EXPECT_EQ(e->disk_read_bytes, 0u);  // unreadable figures keep their default
  EXPECT_EQ(e->cwd, std::nullopt);    // not UTF-8
  EXPECT_EQ(e->root_dir, "/");

  // No status: the executable path alone, everything else at its default.
  const ProcessEntry* bare = table.process(11);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->name, "without-status");
  EXPECT_TRUE(bare->args.empty());
  EXPECT_EQ(bare->parent_pid, std::nullopt);
  EXPECT_EQ(bare->euid, std::nullopt);
  EXPECT_EQ(bare->state, (ProcessState{ProcessState::Unknown, 0}));
  EXPECT_EQ(bare->resident_bytes, 0u);

  // Arguments unreadable: no entry.
  EXPECT_EQ(table.process(12), nullptr);

  // Empty arguments buffer; started after "now"; parent 0 is no parent.
  const ProcessEntry* empty = table.process(13);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->exe_path.empty() && empty->name.empty());
  EXPECT_EQ(empty->run_time, 0u);
  EXPECT_EQ(empty->parent_pid, std::nullopt);
  EXPECT_EQ(table.size(), 3u);
}

// Builds, on `threads` plain threads started together, the entry of every id in `ids`, each
// thread all of them, as the refresh's workers build theirs: the thread sanitizer sees that
// work on threads with nothing of TBB in their stacks, so none of the suppressions written for
// TBB's pool can apply. Gives every thread's entries, in the order of `ids`.
std::vector<std::vector<std::optional<ProcessEntry>>> build_on_plain_threads(const ProcessTable& table,
                                                                             const std::vector<pid_t>& ids,
                                                                             std::uint64_t now, int threads) {
  std::vector<std::vector<std::optional<ProcessEntry>>> built(static_cast<size_t>(threads));
  std::latch start(threads);
  std::vector<std::thread> workers;
  for (auto& out : built)
    workers.emplace_back([&] {
      start.arrive_and_wait();
      for (pid_t pid : ids) out.push_back(table.update_process_entry(pid, now, true));
    });
  for (auto& w : workers) w.join();
  return built;
}

auto fields(const ProcessEntry& e) {
  return std::tie(e.pid, e.name, e.exe_path, e.args, e.env, e.cwd, e.root_dir, e.parent_pid, e.ruid, e.euid, e.rgid,
                  e.egid, e.state, e.resident_bytes, e.virtual_bytes, e.start_time, e.run_time, e.disk_read_bytes,
                  e.disk_written_bytes);
}

bool same_entry(const std::optional<ProcessEntry>& a, const ProcessEntry* b) {
  if (!a || !b) return a.has_value() == (b != nullptr);
  return fields(*a) == fields(*b);
}

// No refresh runs in these two tests, so that no access of the pool's threads, which the
// sanitizer cannot order against the plain threads' ones, takes part in what they show.
TEST_F(ProcessTableRefreshTest, WorkersOnPlainThreadsBuildWhatOneThreadBuilds) {
  const ProcessTable table(source);
  std::vector<pid_t> ids;
  std::vector<std::optional<ProcessEntry>> alone;
  for (const auto& [pid, _] : source->procs) {
    ids.push_back(pid);
    alone.push_back(table.update_process_entry(pid, source->now, true));
  }
  ASSERT_EQ(std::count_if(alone.begin(), alone.end(), [](const auto& e) { return e.has_value(); }), 3);
  for (const auto& entries : build_on_plain_threads(table, ids, source->now, 4)) {
    ASSERT_EQ(entries.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i]);
      EXPECT_TRUE(same_entry(entries[i], alone[i] ? &*alone[i] : nullptr));
    }
  }
}

TEST(ProcessTableSystemTest, WorkersOnPlainThreadsReadTheSystemAtOnce) {
  const ProcessTable table;
  std::vector<pid_t> ids(static_cast<size_t>(os::process_id_capacity()));
  const int listed = os::list_process_ids(ids);
  ASSERT_GT(listed, 0);
  ids.resize(static_cast<size_t>(listed));
  const auto self = std::find(ids.begin(), ids.end(), ::getpid());
  ASSERT_NE(self, ids.end());
  const auto own_exe = os::process_exe_path(::getpid());
  ASSERT_TRUE(own_exe.has_value());
  for (const auto& entries : build_on_plain_threads(table, ids, ProcessSource().now_seconds(), 4)) {
    ASSERT_EQ(entries.size(), ids.size());
    const std::optional<ProcessEntry>& own = entries[static_cast<size_t>(self - ids.begin())];
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->exe_path, *own_exe);
    EXPECT_EQ(own->name, "process_table_test");
    EXPECT_EQ(own->euid, ::geteuid());
  }
}

TEST_F(ProcessTableRefreshTest, ListingThatFillsTheRoomChangesNothing) {
  source->extra_room = 0;
  ProcessTable fresh(source);
  fresh.refresh_processes();
  EXPECT_EQ(fresh.size(), 0u);
  EXPECT_EQ(fresh.process(10), nullptr);

  source->extra_room = 8;
  ProcessTable table(source);
  table.refresh_processes();
  ASSERT_EQ(table.size(), 3u);
  source->extra_room = 0;
  source->procs.erase(10);
  table.refresh_processes();
  EXPECT_EQ(table.size(), 3u);

  // A complete listing replaces the entries, so vanished processes go.
  source->extra_room = 8;
  table.refresh_processes();
  EXPECT_EQ(table.process(10), nullptr);
  EXPECT_EQ(table.size(), 2u);
}

// A child running a copy of cat: started, and known to have run exec once it echoed a line.
class CatChild {
 public:
  CatChild(const std::string& exe, const Strings& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    char c = 0;
    ready_ = ::write(stdin_, "\n", 1) == 1 && ::read(stdout_, &c, 1) == 1 && c == '\n';
  }
  ~CatChild() {
    if (stopped_) ::kill(pid_, SIGCONT);
    ::close(stdin_);
    ::close(stdout_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }
  // Stops the child and waits until it is stopped; it is continued when dropped.
  bool stop() {
    int status = 0;
    stopped_ = ::kill(pid_, SIGSTOP) == 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    return stopped_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool ready_ = false;
  bool stopped_ = false;
};

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/process_table_test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ProcessTableSystemTest, ReadsRunningProcessesFromTheSystem) {
  ScratchDir dir;
  const std::string exe = dir.path() + "/vantrel-cat";
  std::filesystem::copy_file("/bin/cat", exe);
  CatChild child(exe, {"vantrel-cat", "'quoted", "run'", "-"});
  ASSERT_TRUE(child.ready());
  ASSERT_TRUE(child.stop());

  ProcessTable table;
  table.refresh_processes();

  const ProcessEntry* self = table.process(::getpid());
  ASSERT_NE(self, nullptr);
  auto own_exe = os::process_exe_path(::getpid());
  ASSERT_TRUE(own_exe.has_value());
  EXPECT_EQ(self->exe_path, *own_exe);
  EXPECT_EQ(self->name, "process_table_test");
  // This thread waits for the refresh's workers, so it may be seen running or sleeping.
  EXPECT_TRUE(self->state.kind == ProcessState::Run || self->state.kind == ProcessState::Sleep);
  EXPECT_EQ(self->euid, ::geteuid());
  EXPECT_GT(self->resident_bytes, 0u);
  EXPECT_GE(self->start_time, table.boot_time());
  EXPECT_TRUE(table.boot_time() > 0 && table.page_size() > 0 && !table.processor_load().empty());

  const ProcessEntry* cat = table.process(child.pid());
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(cat->exe_path, exe);
  EXPECT_EQ(cat->name, "vantrel-cat");
  EXPECT_EQ(cat->args, (Strings{"vantrel-cat", "'quoted run'", "-"}));
  EXPECT_EQ(cat->parent_pid, ::getpid());
  EXPECT_EQ(cat->state.kind, ProcessState::Stop);
  EXPECT_FALSE(cat->env.empty());
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(cat->cwd, std::string(cwd));
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(ProcessTableSystemTest, RefreshLeavesNoWorkerThreadBehind) {
  // A sanitizer may start a helper thread of its own with the process's first thread: start
  // one first, so that the helper is counted before the refresh.
  std::thread([] {}).join();
  const std::size_t before = thread_count();
  for (int round = 0; round < 2; ++round) {
    ProcessTable table;
    table.refresh_processes();
    EXPECT_NE(table.process(::getpid()), nullptr);
    EXPECT_EQ(thread_count(), before) << "round " << round;
  }
}

TEST(ProcessExePathTest, ReplacedExecutableKeepsItsPath) {
  ScratchDir dir;
  for (const std::string leaf : {"removed-cat", "named-cat (deleted)"}) {
    const std::string exe = dir.path() + "/" + leaf;
    std::filesystem::copy_file("/bin/cat", exe);
    CatChild child(exe, {leaf});
    ASSERT_TRUE(child.ready());
    // Only the first file goes: the kernel then marks the link " (deleted)".
    if (leaf == "removed-cat") {
      ASSERT_EQ(::unlink(exe.c_str()), 0);
    }
    auto path = os::process_exe_path(child.pid());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, exe);
  }
  EXPECT_FALSE(os::process_exe_path(-1).has_value());
}

}  // namespace
}  // namespace libvantrel::process_table
