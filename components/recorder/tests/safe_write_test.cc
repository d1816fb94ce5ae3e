// Faults injected at the file seam: whichever write, rename, sync or other call fails, the
// outcome is a fixed I/O error text or success, and what was on disk is never lost or torn.
#include "runtime/files/safe_write.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/faulty_file_ops.h"
#include "recorder/config/runtime_file.h"
#include "recorder/config/token.h"
#include "temp_dir.h"

namespace ovist_recorder {
namespace {

using ovist_runtime::files::testing::FaultyFileOps;
using testing::names_in;
using ovist_runtime::files::testing::Op;
using ovist_runtime::files::testing::op_name;
using testing::put;
using testing::slurp;
using testing::TempDir;

// Failing runs compare the whole message with this text, so an error that gained a path or a
// prefix would fail them. Error 5 is EIO.
constexpr const char* kInjected = "Input/output error (os error 5)";

// for_each_fault goes through this list alone, so an operation left out of it is not faulted in
// the FileFaults tests. The 15 entries with 6 counts give 90 runs of each test body.
const std::vector<Op> kAllOps{Op::open_read, Op::status, Op::read, Op::set_mode, Op::folder_status,
                              Op::create_directory, Op::create_new, Op::write, Op::sync, Op::close,
                              Op::rename, Op::rename_no_replace, Op::remove, Op::sync_directory,
                              Op::lock_directory};

// regex_match has to cover the whole string, so 63 digits, an uppercase digit or a trailing
// newline fail. That is how a token cut short on disk is noticed.
bool is_token(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]{64}")); }

// Runs `attempt` once for every kind and every count up to 6 at which the fault fires.
template <class F>
void for_each_fault(F attempt) {
  for (const Op op : kAllOps) {
    for (int nth = 1; nth <= 6; ++nth) {
      SCOPED_TRACE(std::string(op_name(op)) + " #" + std::to_string(nth));
      // Each run gets fresh operations, so calls are counted from the start. Where the code makes
      // fewer than `nth` calls of `op`, the fault does not fire and the body sees a plain success,
      // which is why the bodies accept both outcomes.
      FaultyFileOps ops(op, nth);
      attempt(ops);
    }
  }
}

TEST(FileFaults, FirstTokenIsWholeOrAbsent) {
  for_each_fault([](FaultyFileOps& ops) {
    TempDir tmp;
    // The folder is not made beforehand, so faults in creating it are covered too.
    const auto dir = tmp.path() / "data";
    const auto path = dir / "token";
    auto token = token::read_or_create(ops, path);
    // Without a fault nothing excuses an error. With one, success is still allowed, since some
    // failures may be tolerated. The ASSERT leaves only this lambda call, and the remaining runs
    // go on.
    if (!ops.fired()) {
      ASSERT_TRUE(token.has_value());
    }
    if (token) {
      EXPECT_EQ(slurp(path), *token);
      EXPECT_TRUE(is_token(*token));
    } else {
      EXPECT_EQ(token.error().message, kInjected);
      // A folder sync that failed after the rename leaves the whole token; anything earlier
      // leaves none. Either way the next start settles on one token.
      if (std::filesystem::exists(path)) {
        EXPECT_TRUE(is_token(slurp(path)));
      }
      // A temporary file left behind would show up here as a second name.
      if (std::filesystem::exists(dir)) {
        auto names = names_in(dir);
        EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"token"});
      }
      // This overload takes no faulty operations, so it stands for the next start after the fault
      // has gone.
      auto again = token::read_or_create(path);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(slurp(path), *again);
    }
  });
}

TEST(FileFaults, ExistingTokenIsNeverLost) {
  // 64 letters a satisfy is_token, so this is a well-formed token that must be read back and not
  // replaced.
  const std::string kept(64, 'a');
  for_each_fault([&](FaultyFileOps& ops) {
    TempDir tmp;
    const auto path = tmp.path() / "token";
    put(path, kept);
    auto token = token::read_or_create(ops, path);
    if (token) {
      EXPECT_EQ(*token, kept);
    } else {
      EXPECT_EQ(token.error().message, kInjected);
    }
    // Checked on both outcomes: an error may be reported, but the file must still hold the same
    // token and have no neighbour.
    EXPECT_EQ(slurp(path), kept);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"token"});
  });
}

TEST(FileFaults, BlankTokenIsKeptOrReplacedWhole) {
  for_each_fault([](FaultyFileOps& ops) {
    TempDir tmp;
    const auto path = tmp.path() / "token";
    // A lone newline is a file without a token, so success here means a new token was written over
    // it.
    put(path, "\n");
    auto token = token::read_or_create(ops, path);
    const std::string on_disk = slurp(path);
    if (token) {
      EXPECT_EQ(on_disk, *token);
    } else {
      EXPECT_EQ(token.error().message, kInjected);
      // Two states are legal after an error: the newline untouched, or a whole new token whose
      // replacement was reported as failed.
      EXPECT_TRUE(on_disk == "\n" || is_token(on_disk)) << on_disk;
    }
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"token"});
  });
}

TEST(FileFaults, RuntimeFileIsOldOrNewNeverTorn) {
  // The two runs differ in port, pid and start time, so their serialized texts differ and a
  // comparison of the whole file can tell old from new.
  const runtime_info::RuntimeInfo old_run{.port = 1, .pid = 2, .api_version = 1, .started_at = {}};
  const runtime_info::RuntimeInfo this_run{.port = 47820, .pid = 77, .api_version = 1,
                                           .started_at = ovist_protocol::UnixMillis{1700000000000}};
  for_each_fault([&](FaultyFileOps& ops) {
    TempDir tmp;
    const auto path = tmp.path() / "daemon.json";
    put(path, old_run.serialize());
    auto written = runtime_info::write(ops, path, this_run);
    const std::string on_disk = slurp(path);
    if (written) {
      EXPECT_EQ(on_disk, this_run.serialize());
    } else {
      EXPECT_EQ(written.error().message, kInjected);
      // The new text is legal after an error as well, because a fault can strike once the new file
      // is already in place. A mixture or a prefix of either text matches neither side.
      EXPECT_TRUE(on_disk == old_run.serialize() || on_disk == this_run.serialize()) << on_disk;
    }
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"daemon.json"});
  });
}

TEST(SafeWrite, CreateFileLeavesAnExistingFileAlone) {
  TempDir tmp;
  files::PosixFileOps ops;
  const auto path = tmp.path() / "f";
  // The value tells whether the file was made: false for an existing file is an ordinary result
  // and not an I/O error.
  EXPECT_EQ(files::create_file(ops, path, "first", 0600), true);
  EXPECT_EQ(files::create_file(ops, path, "second", 0600), false);
  EXPECT_EQ(slurp(path), "first");
  // Comparing with an empty IoResult<void> asserts success. Unlike create_file, replace_file
  // overwrites what is there.
  EXPECT_EQ(files::replace_file(ops, path, "third", 0600), files::IoResult<void>{});
  EXPECT_EQ(slurp(path), "third");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"f"});
}

}  // namespace
}  // namespace ovist_recorder
