/*
 * Exercises FileLogger against real files in a temporary directory, with a clock the tests set by
 * hand. The fixture's now_ and offset_ feed that clock, so a test moves time, logs a record and
 * then compares the directory's names and file contents. The cases cover when the current file is
 * begun, moved aside and cleaned up, and how several loggers share it: the first one owns the
 * file, later ones append to it and one takes over when the owner ends. Threads and a forked
 * process check that records stay whole and none is lost.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "os/file_times.h"
#include "zeb_common/logging.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using zeb_common::log::FileLogger;
using zeb_common::log::Level;

namespace {

// Gives a test its own directory, a settable clock and helpers to read back what was logged.
// Loggers made here refer to the fixture through their clock, so they must not be used after it is
// gone.
class LoggingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters in place, so it needs a modifiable
    // string, and dir_ can be set only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "logging_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<FileLogger> make_logger(std::size_t keep = 31) {
    // Both functions capture this and read the members at call time, so changing now_ or offset_
    // also moves time for loggers that already exist.
    zeb_common::log::Clock clock{[this] { return now_; }, [this](system_clock::time_point) { return offset_; }};
    return std::make_unique<FileLogger>(zeb_common::log::FileLoggerConfig{
        dir_, "app", zeb_common::log::Filter::default_filter(), std::move(clock), keep});
  }

  static void log(FileLogger& logger, std::string_view message) {
    logger.log({Level::Info, "libvantrel::ipc", "src/ipc/ipc.cpp", 7, message});
  }

  // Local wall time `local` (as if it were UTC) at the current offset.
  void set_local(sys_days day, system_clock::duration time_of_day) { now_ = day + time_of_day - offset_; }

  fs::path file(std::string_view name) const { return dir_ / name; }
  fs::path current() const { return file("app_rCURRENT.log"); }

  // Returns the whole content byte for byte; a file that cannot be opened reads as an empty
  // string, so a comparison with expected text fails.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const fs::path& p, std::string_view content) { std::ofstream(p, std::ios::binary) << content; }

  // The messages of the lines in `p`, in order.
  static std::vector<std::string> messages(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream lines(read(p));
    // Takes what follows the last "] " of the line, so "... [src/ipc/ipc.cpp:7] hello" gives
    // "hello". A message that itself contains "] " would be cut.
    for (std::string line; std::getline(lines, line);) out.push_back(line.substr(line.rfind("] ") + 2));
    return out;
  }

  // A set makes the result independent of the order in which the directory is listed. It is also
  // sorted, with digits before letters, so a dated name comes before app_rCURRENT.log.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
  // 10:00 UTC with the two-hour offset is 12:00 local time, which is where the 12:00:00 stamps and
  // 12-00-00 names in the tests come from.
  system_clock::time_point now_ = sys_days{year{2024} / 3 / 5} + 10h;
  seconds offset_ = 2h;
};

// "YYYY-MM-DD_HH-MM-SS" of `t` in UTC.
std::string utc_stamp(system_clock::time_point t) {
  // The first 19 characters run up to the seconds. Replacing the space at 10 and the colons at 13
  // and 16 turns "2024-03-05 08:08:09" into "2024-03-05_08-08-09".
  std::string s = zeb_common::log::format_timestamp(t, 0s).substr(0, 19);
  s[10] = '_';
  s[13] = '-';
  s[16] = '-';
  return s;
}

}  // namespace

TEST_F(LoggingFile, FirstRecordBeginsCurrentFileAndWritesAtOnce) {
  auto logger = make_logger();
  EXPECT_TRUE(names().empty()) << "no file before the first record";
  set_local(sys_days{year{2024} / 3 / 5}, 8h + 8min + 9s + 12345us);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log(*logger, "hello");
  // The file is read while the logger is still open, so a record held back in a buffer would fail
  // here.
  EXPECT_EQ(read(current()), "[2024-03-05 08:08:09.012345 +02:00] INFO [src/ipc/ipc.cpp:7] hello\n");
  log(*logger, "again");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read(current()),
            "[2024-03-05 08:08:09.012345 +02:00] INFO [src/ipc/ipc.cpp:7] hello\n"
            "[2024-03-05 08:08:09.012345 +02:00] INFO [src/ipc/ipc.cpp:7] again\n");
  EXPECT_EQ(names(), std::set<std::string>{"app_rCURRENT.log"});
}

TEST_F(LoggingFile, EarlierRunsCurrentFileMovesToNameOfItsCreationTime) {
  // With no offset, local time equals UTC and utc_stamp gives the stamp used in the file name.
  offset_ = 0s;
  auto before = floor<seconds>(system_clock::now());
  write(current(), "earlier run\n");
  auto after = system_clock::now();
  const auto old_mtime = sys_days{year{2020} / 1 / 2} + 3h + 4min + 5s;
  // A modification time years before the creation time makes the two candidates differ, so the
  // rotated name shows which of them was used.
  fs::last_write_time(current(), fs::file_time_type::clock::from_sys(old_mtime));

  // Where the file system records creation times they win over the modification time.
  os::FileTimes times = os::file_times(current());
  // Falls back to the modification time where no creation time is available, so the test holds on
  // either kind of file system.
  std::string expected_stamp = utc_stamp(old_mtime);
  if (times.created) {
    ASSERT_GE(*times.created, before);
    ASSERT_LE(*times.created, after);
    expected_stamp = utc_stamp(*times.created);
  }

  auto logger = make_logger();
  log(*logger, "new run");
  const std::string rotated = "app_r" + expected_stamp + ".log";
  EXPECT_EQ(names(), (std::set<std::string>{rotated, "app_rCURRENT.log"}));
  EXPECT_EQ(read(file(rotated)), "earlier run\n");
  EXPECT_EQ(read(current()), "[2024-03-05 10:00:00.000000 +00:00] INFO [src/ipc/ipc.cpp:7] new run\n");
}

TEST_F(LoggingFile, NewFileAtLocalMidnightNotUtcMidnight) {
  auto logger = make_logger();
  const sys_days day{year{2024} / 3 / 5};
  set_local(day, 21h);  // 19:00 UTC
  log(*logger, "evening");
  set_local(day, 23h + 59min + 59s + 999999us);  // still 5 March locally
  log(*logger, "last second");
  EXPECT_EQ(names(), std::set<std::string>{"app_rCURRENT.log"});

  set_local(day + days{1}, 0s);  // local midnight, 22:00 UTC on the same UTC day
  log(*logger, "after midnight");
  // The rotated file is named after the time it was begun, 21:00 local, not after the midnight
  // that ended it.
  EXPECT_EQ(names(), (std::set<std::string>{"app_r2024-03-05_21-00-00.log", "app_rCURRENT.log"}));
  EXPECT_EQ(read(file("app_r2024-03-05_21-00-00.log")),
            "[2024-03-05 21:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] evening\n"
            "[2024-03-05 23:59:59.999999 +02:00] INFO [src/ipc/ipc.cpp:7] last second\n");
  EXPECT_EQ(read(current()), "[2024-03-06 00:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] after midnight\n");

  set_local(day + days{3}, 5h);  // a day without records is simply skipped
  log(*logger, "later");
  EXPECT_TRUE(names().count("app_r2024-03-06_00-00-00.log"));
  EXPECT_EQ(read(current()), "[2024-03-08 05:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] later\n");
}

// Forty dated files are reduced to the 31 with the highest names: indexes 0 to 8 go, 9 to 39 stay.
// Numbers up to 40 run past the end of January and still count as rotated files. Names that do not
// fit the pattern, or have another prefix, are neither counted nor deleted.
TEST_F(LoggingFile, FirstRecordKeepsThe31NewestRotatedFiles) {
  std::set<std::string> expected{"app_rX.log", "app_r1.txt", "other_r2024-01-01_00-00-00.log", "app_rCURRENT.log"};
  for (int i = 0; i < 40; ++i) {
    std::string name = fmt::format("app_r2024-01-{:02}_00-00-00.log", i + 1);
    write(file(name), "x");
    if (i >= 9) expected.insert(name);
  }
  for (const auto& n : {"app_rX.log", "app_r1.txt", "other_r2024-01-01_00-00-00.log"}) write(file(n), "keep");
  auto logger = make_logger();
  log(*logger, "first");
  EXPECT_EQ(names(), expected);
}

TEST_F(LoggingFile, RotationDeletesBeyondKeptCountWithOrWithoutBackgroundCleanup) {
  for (bool released_before_rotation : {false, true}) {
    SCOPED_TRACE(released_before_rotation ? "released first" : "background clean-up");
    fs::remove_all(dir_);
    // Starts both passes from an empty directory; the logger of the previous pass has already been
    // destroyed at the end of its loop body.
    fs::create_directory(dir_);
    for (const auto& n : {"app_r2024-01-01_00-00-00.log", "app_r2024-01-02_00-00-00.log"}) write(file(n), "x");
    now_ = sys_days{year{2024} / 3 / 5} + 10h;
    auto logger = make_logger(2);
    log(*logger, "day one");
    // With two files to keep, both old ones stay, and the current file is not counted among them:
    // 2 + 1 = 3.
    EXPECT_EQ(names().size(), 3u);
    // Releasing first means the rotation below happens after the background clean-up has been
    // given up, yet the result must be the same.
    if (released_before_rotation) logger->release();
    now_ += days{1};
    log(*logger, "day two");
    // Releasing waits for a pass the background clean-up was asked for.
    logger->release();
    // Moving day one aside makes three rotated files, one above the limit, so the oldest, of 1
    // January, is deleted.
    EXPECT_EQ(names(), (std::set<std::string>{"app_r2024-01-02_00-00-00.log", "app_r2024-03-05_12-00-00.log",
                                              "app_rCURRENT.log"}));
    log(*logger, "still logging");
    EXPECT_NE(read(current()).find("still logging"), std::string::npos);
  }
}

TEST_F(LoggingFile, RestartCounterNeverOverwritesAFile) {
  // The plain name and counters 1 and 3 are taken, leaving a gap at 2. Run 0 must take 0002, and
  // run 1 must pass over 0003 and take 0004, with the three older files untouched.
  write(file("app_r2024-03-05_12-00-00.log"), "first");
  write(file("app_r2024-03-05_12-00-00.restart-0001.log"), "second");
  write(file("app_r2024-03-05_12-00-00.restart-0003.log"), "fourth");
  for (int run = 0; run < 2; ++run) {
    now_ = sys_days{year{2024} / 3 / 5} + 10h;
    auto logger = make_logger();
    log(*logger, fmt::format("run {}", run));
    now_ += days{1};
    log(*logger, "next day");
    // Without this the next run would find an earlier run's current file and move it aside as
    // well, adding a rotated file the test does not expect.
    fs::remove(current());
  }
  EXPECT_EQ(read(file("app_r2024-03-05_12-00-00.log")), "first");
  EXPECT_EQ(read(file("app_r2024-03-05_12-00-00.restart-0001.log")), "second");
  EXPECT_EQ(read(file("app_r2024-03-05_12-00-00.restart-0003.log")), "fourth");
  EXPECT_EQ(read(file("app_r2024-03-05_12-00-00.restart-0002.log")),
            "[2024-03-05 12:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] run 0\n");
  EXPECT_EQ(read(file("app_r2024-03-05_12-00-00.restart-0004.log")),
            "[2024-03-05 12:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] run 1\n");
}

TEST_F(LoggingFile, UnwritableFileLosesOnlyThatRecordWithNotice) {
  auto logger = make_logger();
  // Plain remove deletes only an empty directory; it works because a logger creates no file before
  // its first record.
  fs::remove(dir_);
  ::testing::internal::CaptureStderr();
  log(*logger, "lost");
  std::string notice = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(notice, "Logging failed: could not create " + current().string() +
                        ": No such file or directory (os error 2); the record is lost\n");
  // The same logger is used again, so a failed open must not stop it from trying anew at the next
  // record.
  fs::create_directory(dir_);
  log(*logger, "kept");
  EXPECT_EQ(read(current()), "[2024-03-05 12:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] kept\n");
}

TEST_F(LoggingFile, ConcurrentRecordsAreWrittenWhole) {
  auto logger = make_logger();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The long tail makes it likely that mixed or torn writes would show up as a line with a
      // wrong start or end.
      for (int i = 0; i < 200; ++i) log(*logger, fmt::format("thread {} record {} {}", t, i, std::string(100, 'x')));
    });
  for (auto& th : threads) th.join();
  std::istringstream lines(read(current()));
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "[2024-03-05 12:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] thread ";
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(std::string(100, 'x'))) << line;
    // Drops the 100 x characters and the space before them, leaving text such as "0 record 17".
    // Thread and record number make it unique, so a lost record would leave fewer than 4 * 200 =
    // 800 entries.
    seen.insert(line.substr(prefix.size(), line.size() - prefix.size() - 101));
  }
  EXPECT_EQ(seen.size(), 800u);
}

// A record stamped earlier than the current file's day (a thread scheduled late, or the
// wall clock set back) is written into the current file; only a later day begins a new one.
TEST_F(LoggingFile, OnlyALaterDayBeginsANewFile) {
  auto logger = make_logger();
  const sys_days day{year{2024} / 3 / 5};
  struct Step {
    sys_days day;
    system_clock::duration time;
    const char* message;
  };
  // Only the second step lies on a later day than the current file, so there is one rotation. The
  // last step returns to the day the file already belongs to and must not cause another.
  const Step steps[] = {
      {day, 10h, "day one"},
      {day + days{1}, 1s, "day two"},
      {day, 23h + 59min + 59s, "late from day one"},
      {day - days{3}, 12h, "clock set back"},
      {day + days{1}, 2s, "day two again"},
  };
  for (const Step& step : steps) {
    set_local(step.day, step.time);
    log(*logger, step.message);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"app_r2024-03-05_10-00-00.log", "app_rCURRENT.log"}));
  // The lines stand in the order they were logged, not in the order of their stamps.
  EXPECT_EQ(read(current()),
            "[2024-03-06 00:00:01.000000 +02:00] INFO [src/ipc/ipc.cpp:7] day two\n"
            "[2024-03-05 23:59:59.000000 +02:00] INFO [src/ipc/ipc.cpp:7] late from day one\n"
            "[2024-03-02 12:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] clock set back\n"
            "[2024-03-06 00:00:02.000000 +02:00] INFO [src/ipc/ipc.cpp:7] day two again\n");
}

// The lock belongs to each open of the file, so two loggers of one process stand for two
// processes here; the test below uses a real second process.
TEST_F(LoggingFile, ALiveWritersFileIsAppendedToNotMovedAside) {
  auto owner = make_logger();
  log(*owner, "first start");
  {
    auto second = make_logger();
    log(*second, "second start fails");
    // The owner writes again after the second logger has, so its position must follow the end of
    // the file or it would overwrite the other's line.
    log(*owner, "first goes on");
  }
  EXPECT_EQ(names(), std::set<std::string>{"app_rCURRENT.log"});
  EXPECT_EQ(read(current()),
            "[2024-03-05 12:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] first start\n"
            "[2024-03-05 12:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] second start fails\n"
            "[2024-03-05 12:00:00.000000 +02:00] INFO [src/ipc/ipc.cpp:7] first goes on\n");

  // Once the owner is gone its file is an earlier run's: the next start moves it aside.
  owner.reset();
  // The moved file is named after its real creation time where the file system has one, so the
  // name is not spelled out; the test finds it as the first of two sorted names.
  auto next = make_logger();
  log(*next, "next run");
  auto files = names();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(messages(file(*files.begin())),
            (std::vector<std::string>{"first start", "second start fails", "first goes on"}));
  EXPECT_EQ(messages(current()), std::vector<std::string>{"next run"});
}

TEST_F(LoggingFile, AnAppenderFollowsTheOwnersNewFileAndTakesOverWhenTheOwnerEnds) {
  // Taking a file over reads when it was begun from the file system, so this test runs on
  // the real clock.
  // The second day is today.
  offset_ = 0s;
  now_ = floor<seconds>(system_clock::now()) - days{1};
  auto owner = make_logger();
  auto appender = make_logger();
  log(*owner, "owner day one");
  log(*appender, "appender day one");
  // Has to be computed before now_ moves on, since the rotated name carries the time of day one.
  const std::string first_rotated = "app_r" + utc_stamp(now_) + ".log";
  now_ += days{1};
  // The owner logs first and so begins the new file. The appender still has the old one from day
  // one and must notice the change, or its record would land in the rotated file.
  log(*owner, "owner day two");
  log(*appender, "appender day two");
  EXPECT_EQ(names(), (std::set<std::string>{first_rotated, "app_rCURRENT.log"}));
  EXPECT_EQ(messages(file(first_rotated)), (std::vector<std::string>{"owner day one", "appender day one"}));
  EXPECT_EQ(messages(current()), (std::vector<std::string>{"owner day two", "appender day two"}));

  // Once the owner has ended the appender owns the file: a third logger appends to it as
  // well, and on a later day the former appender begins the new file.
  owner.reset();
  // This record comes after the owner has gone and before the third logger starts, so the appender
  // can take the file over in time. Otherwise the third would move the file aside and the
  // directory would hold three names.
  log(*appender, "appender alone");
  auto third = make_logger();
  log(*third, "third");
  EXPECT_EQ(names().size(), 2u);
  EXPECT_EQ(messages(current()),
            (std::vector<std::string>{"owner day two", "appender day two", "appender alone", "third"}));
  now_ += days{1};
  // A second rotation, now by the former appender, adds one more file; the third logger has to
  // follow it as the appender followed the owner before.
  log(*appender, "appender day three");
  log(*third, "third day three");
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(messages(current()), (std::vector<std::string>{"appender day three", "third day three"}));
}

TEST_F(LoggingFile, ASecondProcessAppendsToTheLiveFile) {
  auto owner = make_logger();
  log(*owner, "parent");
  pid_t child = ::fork();
  // The child leaves through _exit, which runs no destructors and no TearDown. Returning normally
  // would delete dir_ while the parent still uses it and would carry on with the test run in two
  // processes.
  if (child == 0) {
    // A fresh logger in another process, as a second start of the program would make.
    auto second = make_logger();
    for (int i = 0; i < 50; ++i) log(*second, fmt::format("child {}", i));
    ::_exit(0);
  }
  for (int i = 0; i < 50; ++i) log(*owner, fmt::format("parent {}", i));
  int status = 0;
  // Waiting first guarantees that the child's records have been written before the file is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(names(), std::set<std::string>{"app_rCURRENT.log"});
  auto written = messages(current());
  // The two processes write at the same time, so the order of lines is not fixed. A multiset
  // ignores order but keeps repeats: 1 + 50 + 50 = 101 entries, and the loop then requires each
  // numbered message exactly once.
  std::multiset<std::string> seen(written.begin(), written.end());
  EXPECT_EQ(seen.size(), 101u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(seen.count(fmt::format("child {}", i)), 1u) << i;
    EXPECT_EQ(seen.count(fmt::format("parent {}", i)), 1u) << i;
  }
}
