// The API token: creation, reading back, modes, and first starts that race.
#include "recorder/config/token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <regex>
#include <set>
#include <thread>

#include "support/sole_thread.h"
#include "temp_dir.h"

namespace ovist_recorder {
namespace {

using testing::mode_of;
using testing::names_in;
using testing::put;
using testing::slurp;
using testing::TempDir;

// The whole text has to match, so a trailing newline or an uppercase digit fails.
bool looks_like_token(const std::string& text) {
  return std::regex_match(text, std::regex("[0-9a-f]{64}"));
}

TEST(Token, FirstStartCreatesFolderAndTokenThatLaterStartsReadBack) {
  TempDir tmp;
  // Neither folder exists yet, so the call has to make both levels, and the mode checks below
  // cover each of them.
  const auto dir = tmp.path() / "data" / "Halvane";
  const auto path = dir / "token";

  auto token = token::read_or_create(path);
  ASSERT_TRUE(token.has_value()) << token.error().message;
  EXPECT_TRUE(looks_like_token(*token)) << *token;
  EXPECT_EQ(slurp(path), *token);  // exactly 64 characters, no line end
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(tmp.path() / "data"), 0700u);
  // The token is the folder's only entry: no candidate file is left beside it.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"token"});

  EXPECT_EQ(token::read_or_create(path), token);
  EXPECT_EQ(token::read(path), token);
  // Another path yields another token, so the value is neither fixed nor remembered across paths.
  EXPECT_NE(token::read_or_create(tmp.path() / "other" / "token"), token);
}

TEST(Token, ExistingTextIsTrimmedAndKept) {
  TempDir tmp;
  const auto path = tmp.path() / "token";
  // The text is not 64 hex digits, so an existing token is accepted in any form. The no-break
  // space, two bytes in UTF-8, has to be trimmed like the ASCII blanks.
  put(path, "  written-by-another-program \u00a0\r\n");
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(token::read_or_create(path), "written-by-another-program");
  EXPECT_EQ(token::read(path), "written-by-another-program");
  // Trimming applies to the returned value only; the file keeps its bytes.
  EXPECT_EQ(slurp(path), "  written-by-another-program \u00a0\r\n");
}

TEST(Token, ExistingTokenOpenToOthersIsRestricted) {
  TempDir tmp;
  const auto path = tmp.path() / "token";
  put(path, "secret");
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(token::read_or_create(path), "secret");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(Token, BlankFileIsReplacedByCreateButRefusedByRead) {
  // Nothing at all, ASCII blanks and an ideographic space all count as blank.
  for (const std::string blank : {"", " \t\r\n", "\u3000"}) {
    TempDir tmp;
    const auto path = tmp.path() / "token";
    put(path, blank);
    // The plain read has to come first, since read_or_create fills the file and would leave
    // nothing blank to refuse.
    auto read = token::read(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "token file is empty");
    EXPECT_EQ(read.error().kind, files::IoError::Kind::invalid_data);

    auto token = token::read_or_create(path);
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(looks_like_token(*token));
    EXPECT_EQ(slurp(path), *token);
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

TEST(Token, TextThatIsNotUtf8IsAnErrorAndLeftAlone) {
  TempDir tmp;
  const auto path = tmp.path() / "token";
  put(path, "ab\xff\xfe");
  // The bytes 0xff and 0xfe never occur in UTF-8. Both calls finish, in this order, before the
  // loop body runs, so the second also shows that read_or_create did not put a new token over the
  // bad text.
  for (auto result : {token::read_or_create(path), token::read(path)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, files::IoError::Kind::invalid_data);
    EXPECT_EQ(result.error().message, "stream did not contain valid UTF-8");
  }
  EXPECT_EQ(slurp(path), "ab\xff\xfe");
}

TEST(Token, ReadOfMissingFileCreatesNothing) {
  TempDir tmp;
  auto read = token::read(tmp.path() / "data" / "token");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, files::IoError::Kind::not_found);
  EXPECT_EQ(read.error().message, "No such file or directory (os error 2)");
  // The missing parent folder is not created either.
  EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(Token, UnreadableFolderIsAnError) {
  TempDir tmp;
  // A regular file stands where the folder should be, so the path fails with ENOTDIR. Unlike a
  // folder closed by its mode bits, this also fails when the test runs as root.
  const auto blocker = tmp.path() / "file";
  put(blocker, "x");
  auto token = token::read_or_create(blocker / "token");
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().message, "Not a directory (os error 20)");
}

// Holds every caller at one point until all have reached it, so their earlier steps overlap.
class RacingOps final : public files::FileOps {
 public:
  // With at_rename the caller stops just before putting its file in place without replacing;
  // otherwise it stops just before taking the folder lock. The gate is shared by the racing
  // callers and must outlive them.
  RacingOps(std::barrier<>& gate, bool at_rename) : gate_(gate), at_rename_(at_rename) {}
  files::IoResult<int> open_read(const std::filesystem::path& p) override { return real_.open_read(p); }
  files::IoResult<int> open_existing(const std::filesystem::path& p) override { return real_.open_existing(p); }
  files::IoResult<files::FileStatus> status(int fd) override { return real_.status(fd); }
  files::IoResult<std::size_t> read(int fd, char* b, std::size_t n) override { return real_.read(fd, b, n); }
  files::IoResult<void> set_mode(int fd, mode_t m) override { return real_.set_mode(fd, m); }
  files::IoResult<files::FileStatus> folder_status(const std::filesystem::path& p) override {
    return real_.folder_status(p);
  }
  files::IoResult<void> create_directory(const std::filesystem::path& p, mode_t m) override {
    return real_.create_directory(p, m);
  }
  files::IoResult<int> create_new(const std::filesystem::path& p, mode_t m) override { return real_.create_new(p, m); }
  files::IoResult<std::size_t> write(int fd, std::string_view d) override { return real_.write(fd, d); }
  files::IoResult<std::size_t> write_at(int fd, std::string_view d, std::uint64_t at) override {
    return real_.write_at(fd, d, at);
  }
  files::IoResult<void> truncate(int fd, std::uint64_t size) override { return real_.truncate(fd, size); }
  files::IoResult<void> sync(int fd) override { return real_.sync(fd); }
  files::IoResult<void> close(int fd) override { return real_.close(fd); }
  files::IoResult<void> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    return real_.rename(a, b);
  }
  files::IoResult<void> rename_no_replace(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (at_rename_ && !passed_) wait();
    return real_.rename_no_replace(a, b);
  }
  files::IoResult<void> remove(const std::filesystem::path& p) override { return real_.remove(p); }
  files::IoResult<void> remove_folder(const std::filesystem::path& p) override { return real_.remove_folder(p); }
  files::IoResult<void> sync_directory(const std::filesystem::path& p) override { return real_.sync_directory(p); }
  files::IoResult<int> lock_directory(const std::filesystem::path& p) override {
    if (!at_rename_ && !passed_) wait();
    return real_.lock_directory(p);
  }

 private:
  // Each object arrives at the gate once. The flag is set before waiting, so a repeated rename or
  // lock goes straight through; a second arrival would start a new phase of the barrier and could
  // block for good.
  void wait() {
    passed_ = true;
    gate_.arrive_and_wait();
  }
  files::PosixFileOps real_;
  std::barrier<>& gate_;
  bool at_rename_;
  // A plain bool is enough because each racing thread has its own RacingOps.
  bool passed_ = false;
};

// Every caller has looked at the file and written its own candidate before any of them puts
// one in place: all must come back with the single token on disk.
void expect_one_token_after_race(const std::optional<std::string>& initial, bool at_rename) {
  constexpr int kStarts = 8;
  TempDir tmp;
  const auto path = tmp.path() / "data" / "token";
  // With an initial text the folder is made here, because put does not create parents; without
  // one, creating the folder is part of the race.
  if (initial) {
    std::filesystem::create_directory(tmp.path() / "data");
    put(path, *initial);
  }
  // The gate opens only when all eight have arrived, so a start that returned before its waiting
  // point would leave the others blocked.
  std::barrier<> gate(kStarts);
  // Sized up front so that each thread writes its own element without a lock; the elements are
  // read only after the joins.
  std::vector<files::IoResult<std::string>> results(kStarts);
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    starts.emplace_back([&, i] {
      RacingOps ops(gate, at_rename);
      results[i] = token::read_or_create(ops, path);
    });
  }
  for (auto& t : starts) t.join();
  const std::string on_disk = slurp(path);
  EXPECT_TRUE(looks_like_token(on_disk));
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, on_disk);
  }
  // The candidates of the starts that lost have to be gone as well.
  EXPECT_EQ(names_in(tmp.path() / "data"), std::vector<std::string>{"token"});
}

// No file exists, so the starts meet at the rename that refuses to replace: one can win, and the
// rest must return the winner's token instead of their own.
TEST(Token, RacingFirstStartsAgreeOnOneToken) { expect_one_token_after_race(std::nullopt, true); }

// A blank file is already there, so the starts meet before the folder lock, each still to find out
// whether another has replaced the file.
TEST(Token, RacingReplacementsOfABlankFileAgreeOnOneToken) { expect_one_token_after_race("\n", false); }

// Separate processes share no gate, so their overlap is left to the scheduler and the race is
// repeated over 20 fresh folders.
TEST(Token, RacingProcessesAgreeOnOneToken) {
  constexpr int kRounds = 20;
  constexpr int kStarts = 6;
  for (int round = 0; round < kRounds; ++round) {
    TempDir tmp;
    const auto path = tmp.path() / "data" / "token";
    std::vector<pid_t> children;
    // The children run the token's code, allocations and all.
    ASSERT_TRUE(ovist_runtime::testing::alone_within(std::chrono::seconds(30)))
        << "threads run beside the test's:" << ovist_runtime::testing::own_threads_line();
    for (int i = 0; i < kStarts; ++i) {
      // Only the forking thread exists in the child. A lock held by another thread at this moment,
      // such as the allocator's, would stay held there for good.
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child leaves through _exit, so it never returns into the test, destroys its copy of
      // the TempDir and with it the shared folder, or runs exit handlers.
      if (pid == 0) {
        auto token = token::read_or_create(path);
        // Written beside the data folder, not in it, so the listing of that folder below still
        // shows the token alone.
        if (token) put(tmp.path() / ("seen-" + std::to_string(i)), *token);
        ::_exit(token ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // The exit code means something only after a normal exit; a child ended by a signal fails
      // here too.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string on_disk = slurp(path);
    ASSERT_TRUE(looks_like_token(on_disk));
    for (int i = 0; i < kStarts; ++i) EXPECT_EQ(slurp(tmp.path() / ("seen-" + std::to_string(i))), on_disk);
    EXPECT_EQ(names_in(tmp.path() / "data"), std::vector<std::string>{"token"});
  }
}

}  // namespace
}  // namespace ovist_recorder
