/*
 * Runs the move of a data folder to its new name on real temporary directories, then checks the
 * files left on both sides and the log of the move. The folder that migrate_data_dir returns is
 * the one to use for this run: the new one after a move or when there is nothing to do, the old
 * one when the move failed or was put off. The log is written in that same folder, so the tests
 * look for it there. Tests of copying between file systems need /dev/shm on a different device and
 * skip otherwise.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "migrate/migrate.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace ovist_desktop::migrate {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::TempDir;
using testing::write;

// getline drops the line ends but keeps leading spaces, so the indentation of the entry lines is
// part of what the tests compare.
std::vector<std::string> log_lines(const fs::path& data_dir) {
  std::vector<std::string> out;
  std::istringstream in(read(data_dir / "logs" / "data-move.log"));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(DataFolderMove, MovesTheEssentialsFirstAndReportsEachEntry) {
  TempDir root;
  const fs::path old = root / "Ovist", fresh = root / "Halvane";
  write(old / "token", "t");
  write(old / "library.sqlite3", "db");
  write(old / "library.sqlite3-wal", "wal");
  write(old / "Library" / "clip.mp4", "m");
  write(old / "logs" / "recorder.log", "old log");
  // None of these moves, and none is reported.
  for (auto name : {"daemon.json", "audio-tests/x", "cache/y", "packs/p", "gstreamer/g", "OVIST.EXE", "helper.dll"}) write(old / name, "-");

  EXPECT_EQ(migrate_data_dir(fresh, old, std::chrono::seconds(10)), fresh);
  // The whole vector is compared, so order counts: the database, its -wal file and the token come
  // before the Library and logs folders. The log is read from the new logs folder, beside the old
  // recorder.log that moved with it.
  EXPECT_EQ(log_lines(fresh), (std::vector<std::string>{"moved the data of " + old.string() + " to " + fresh.string(),
                                                        "  moved  library.sqlite3", "  moved  library.sqlite3-wal", "  moved  token",
                                                        "  moved  Library", "  moved  logs"}));
  EXPECT_EQ(read(fresh / "Library" / "clip.mp4"), "m");
  for (auto name : {"daemon.json", "OVIST.EXE", "helper.dll", "packs", "gstreamer", "cache", "audio-tests"}) EXPECT_TRUE(fs::exists(old / name)) << name;
}

TEST(DataFolderMove, DoesNothingWhenTheNewFolderHasData) {
  TempDir root;
  write(root / "Halvane" / "token", "new");
  write(root / "Ovist" / "library.sqlite3", "db");
  // A token alone makes the new folder count as having data, even though the old one holds a
  // library.
  EXPECT_TRUE(std::holds_alternative<NothingToDo>(move_data(root / "Halvane", root / "Ovist", std::chrono::seconds(1))));
  EXPECT_EQ(migrate_data_dir(root / "Halvane", root / "Ovist", std::chrono::seconds(1)), root / "Halvane");
  // Nothing to do also means nothing logged. The next check asks has_data about this same absent
  // folder, which must give false and not an error.
  EXPECT_FALSE(fs::exists(root / "Halvane" / "logs"));
  EXPECT_FALSE(has_data(root / "Halvane" / "logs"));
}

// Across file systems a rename fails (EXDEV): the entry is copied, and the original stays.
TEST(DataFolderMove, CopiesWhatItCannotRename) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  TempDir here, there("/dev/shm");
  struct stat a{}, b{};
  stat(here.path().c_str(), &a);
  stat(there.path().c_str(), &b);
  // On one device the rename would succeed and the copy would never run, so the test would prove
  // nothing.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
  const fs::path old = there / "Ovist", fresh = here / "Halvane";
  write(old / "token", "t");
  write(old / "logs" / "a.log", "log");
  // A new folder holding just logs doesn't count as having data, so the move still goes ahead. The
  // old logs are then left where they are and not merged.
  write(fresh / "logs" / "kept.log", "");  // already there: left behind
  const auto outcome = move_data(fresh, old, std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<Done>(outcome));
  EXPECT_EQ(report_lines(fresh, old, outcome), (std::vector<std::string>{"moved the data of " + old.string() + " to " + fresh.string(),
                                                                         "  copied token (the original stays)",
                                                                         "  left   logs: the new folder already has it"}));
  EXPECT_EQ(read(fresh / "token"), "t");
  EXPECT_TRUE(fs::exists(old / "token"));
}

TEST(DataFolderMove, PutsEverythingBackWhenAnEssentialFileCantGo) {
  // The token is a link on another file system: the rename fails (EXDEV) and the copy refuses it.
  TempDir root;
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system";
  TempDir shm("/dev/shm");
  // The old folder is on the other file system, so the database is copied, not renamed. It goes
  // before the token, so a copy already exists when the token fails and there is something to
  // undo.
  const fs::path far_old = shm / "Ovist";
  write(far_old / "library.sqlite3", "db");
  write(shm / "target", "t");
  fs::create_symlink(shm / "target", far_old / "token");
  struct stat a{}, b{};
  stat(root.path().c_str(), &a);
  stat(shm.path().c_str(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "one file system";
  const fs::path far_fresh = root / "Fresh";
  // One essential file that can't go fails the whole move, and the old folder remains in use. That
  // is why the log is read from there.
  EXPECT_EQ(migrate_data_dir(far_fresh, far_old, std::chrono::seconds(1)), far_old);
  const auto lines = log_lines(far_old);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("kept using " + far_old.string() + " this time, will try again on the next start: couldn't move token ("))
      << lines[0];
  EXPECT_NE(lines[0].find("is not a file or a folder"), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(far_fresh / "library.sqlite3"));  // the copy was undone
  EXPECT_EQ(read(far_old / "library.sqlite3"), "db");
}

TEST(DataFolderMove, ChangedFilesAndLinksAreRefusedByTheCopy) {
  TempDir root;
  write(root / "a", "one");
  fs::create_symlink(root / "a", root / "link");
  // The link points to a regular file and is still refused, so the copy judges the link itself and
  // doesn't follow it.
  EXPECT_EQ(copy_tree(root / "link", root / "b").error(), (root / "link").string() + " is not a file or a folder");
  write(root / "c", "one");
  // Same length, different last byte: comparing sizes alone would miss it. The next rewrite has
  // the same beginning but one byte more.
  write(root / "d", "onf");
  EXPECT_FALSE(*same_contents(root / "c", root / "d"));
  write(root / "d", "one!");
  EXPECT_FALSE(*same_contents(root / "c", root / "d"));
  write(root / "d", "one");
  EXPECT_TRUE(*same_contents(root / "c", root / "d"));
}

TEST(UiPreferences, CopiesOnlyBeforeTheNewProfileExists) {
  TempDir root;
  write(root / "org.ovist.Desktop" / "localstorage" / "prefs.sqlite3", "p");
  // The new profile's name comes before the old one's, as the new folder does in migrate_data_dir.
  auto lines = copy_ui_preferences(root.path(), "org.halvane.Desktop", "org.ovist.Desktop");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "copied the UI preferences from " + (root / "org.ovist.Desktop" / "localstorage").string() + " to " +
                          (root / "org.halvane.Desktop" / "localstorage").string());
  EXPECT_EQ(read(root / "org.halvane.Desktop" / "localstorage" / "prefs.sqlite3"), "p");
  // The first call created the new profile, so a repeat copies nothing and reports nothing.
  // Preferences changed there since aren't overwritten.
  EXPECT_TRUE(copy_ui_preferences(root.path(), "org.halvane.Desktop", "org.ovist.Desktop").empty());
}

// A recorder of earlier builds still running on the old folder: it answers its health route
// until the test ends.
class AnsweringRecorder {
 public:
  // The thread starts in the constructor's body, after stop_ and the listener are initialised. It
  // captures this, so the object must stay in place until the join.
  AnsweringRecorder() : listener_(testing::loopback_listener(port_)) {
    serving_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms limit lets the loop look at stop_ regularly. A bare accept would block with no
        // client, and the destructor's join would hang.
        if (::poll(&p, 1, 50) != 1) continue;
        const int conn = ::accept(listener_, nullptr, nullptr);
        if (conn < 0) continue;
        char request[2048];
        pollfd r{conn, POLLIN, 0};
        // The request is read but not examined, so any path gets the health reply. Closing a
        // socket with unread input can reset the connection and lose the reply. A silent client
        // holds the loop for 2 s at most.
        if (::poll(&r, 1, 2000) == 1) (void)::recv(conn, request, sizeof request, 0);
        // Content-Length must match the JSON body, which is 28 bytes. If the text changes, the
        // number has to change too. The send leaves out the array's closing NUL.
        static constexpr char kReply[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 28\r\nConnection: close\r\n\r\n{\"service\":\"ovist-recorder\"}";
        (void)::send(conn, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
        ::close(conn);
      }
    });
  }
  ~AnsweringRecorder() {
    // Stop, join, then close: closing the listener first would leave the thread polling a
    // descriptor that may already belong to something else.
    stop_ = true;
    serving_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  // Must stay above listener_: members are initialised in declaration order, and a later zero here
  // would wipe the port that loopback_listener stores.
  std::uint16_t port_ = 0;
  int listener_;
  // Atomic because the test's thread sets it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

// Moving the library from under a recorder that still writes it would split it between two
// folders: past the wait the move is put off to the next start, and the old folder serves this
// run, as after a failed move.
TEST(DataFolderMove, LeavesTheFolderOfARecorderThatStillAnswersAlone) {
  TempDir root;
  const fs::path old = root / "Ovist", fresh = root / "Halvane";
  AnsweringRecorder recorder;
  write(old / "token", "t");
  write(old / "library.sqlite3", "db");
  // This port leads the move to the running recorder, so the recorder must be listening before the
  // file is written. In the first test the file holds just a dash, and the move goes ahead.
  write(old / "daemon.json", "{\"port\":" + std::to_string(recorder.port()) + "}");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(migrate_data_dir(fresh, old, std::chrono::milliseconds(600)), old);
  // The recorder answers throughout, so the full 600 ms must pass before the move gives up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  EXPECT_EQ(read(old / "library.sqlite3"), "db");
  EXPECT_EQ(read(old / "token"), "t");
  EXPECT_FALSE(has_data(fresh));
  EXPECT_EQ(log_lines(old), (std::vector<std::string>{"kept using " + old.string() + " this time, will try again on the next start: a recorder still runs on " +
                                                      old.string()}));
}

TEST(MoveLog, AppendsLinesWithoutPrefixes) {
  TempDir root;
  // The logs folder doesn't exist yet, so write_log has to create it. The second call must append
  // and not truncate.
  write_log(root.path(), {"one", "  moved  two"});
  write_log(root.path(), {"three"});
  EXPECT_EQ(read(root / "logs" / "data-move.log"), "one\n  moved  two\nthree\n");
}

// The lines are buffered and reach the disk at the close: a full disk is said there too.
TEST(MoveLog, AFullDiskIsSaid) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir root;
  fs::create_directories(root / "logs");
  // /dev/full opens normally but fails each write with ENOSPC, so the link gives a full disk
  // without filling one.
  fs::create_symlink("/dev/full", root / "logs" / "data-move.log");
  ::testing::internal::CaptureStderr();
  write_log(root.path(), {"replaced the log-in entry Ovist (now on)"});
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The lines also go to stderr, so the message survives when the file can't take it. The failure
  // follows once, with the log's path and the system's reason.
  EXPECT_EQ(said, "replaced the log-in entry Ovist (now on)\ncouldn't write " + (root / "logs" / "data-move.log").string() +
                      ": No space left on device\n");
}

}  // namespace
}  // namespace ovist_desktop::migrate
