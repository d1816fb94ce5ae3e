// The verified folder copy, moving a finished copy into place, and removals, on real folders
// with the file seam's faults.
#include "recorder/fs/verified_copy.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdlib.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "recorder/checksum.h"
#include "recorder/fs/remove_path.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"
#include "volume_support.h"

namespace ovist_recorder::testing {
namespace {

namespace sfs = std::filesystem;
namespace recorder_fs = ::ovist_recorder::fs;
namespace files = ovist_runtime::files;
using files::testing::FaultyFileOps;
using files::testing::Op;
using ovist_runtime::testing::CapturedLog;

// How an injected EIO reads at the end of an error. The tests compare whole messages, so the
// wording and the number both count.
const std::string kEio = "Input/output error (os error 5)";

// Every regular file below `root` with its bytes, by relative path.
std::map<std::string, std::string> tree(const sfs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not enter linked folders, but is_regular_file() follows a link, so without
  // the second check a link to a file would be listed as a file. Empty folders leave no entry
  // here; a test that cares about one checks it separately.
  for (const auto& e : sfs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) out[sfs::relative(e.path(), root).string()] = slurp(e.path());
  return out;
}

// Neither src() nor dst() exists when a test begins, so a test can start with either one missing;
// write() makes the parent folders it needs.
class VerifiedCopyTest : public ::testing::Test {
 protected:
  sfs::path src() const { return tmp_.path() / "src"; }
  sfs::path dst() const { return tmp_.path() / "dst"; }
  void write(const sfs::path& p, const std::string& bytes) {
    sfs::create_directories(p.parent_path());
    put(p, bytes);
  }
  // A session-like tree: segments, a journal, a nested folder, an empty one and two links.
  void session_tree() {
    write(src() / "0.mp4", std::string(3000, 'a'));
    write(src() / "1.mp4", std::string(1500, 'b'));
    write(src() / "index.jsonl", "{}\n");
    write(src() / "strips" / "deep" / "s.json", "strip");
    sfs::create_directories(src() / "empty");
    write(tmp_.path() / "outside", "not copied");
    sfs::create_symlink(tmp_.path() / "outside", src() / "file-link");
    // This link leads to the folder that holds src itself, so a copy that followed it would come
    // back to its own source.
    sfs::create_symlink(tmp_.path(), src() / "folder-link");
  }
  // Blocks the test until the copy has ended, and gives the number of bytes copied or the error
  // text. The entries argument stays at its default.
  std::expected<std::uint64_t, std::string> copy(std::shared_ptr<files::FileOps> ops) {
    return rt_.block_on(recorder_fs::copy_folder_verified(rt_.blocking(), std::move(ops), src(), dst()));
  }

  TempDir tmp_;
  // Declared after tmp_, so it is destroyed first: the runtime is gone before the folder its work
  // uses is removed.
  ovist_runtime::Runtime rt_{ovist_runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 2}};
};

// The real calls, where a file's temporary copy is renamed over its name just before the copy
// opens it, as a derivative job finishing its file does while the folder is copied.
class RenamedWhileCopiedOps final : public ForwardingOps {
 public:
  // For index.json.tmp this moves the file to index.json and then opens the old name, which fails
  // as not found. The rename's result is dropped because a second open of that name has nothing
  // left to move.
  R<int> open_read(const Path& p) override {
    if (p.extension() == ".tmp") (void)real_.rename(p, Path(p).replace_extension());
    return real_.open_read(p);
  }
};

TEST_F(VerifiedCopyTest, AFileGoneBetweenTheListingAndItsCopyFailsAFootageCopyAndIsSkippedInAChangingOne) {
  struct Case {
    const char* name;
    recorder_fs::Entries entries;
    bool copied;
  };
  for (const auto& c : {Case{"footage: every entry stays", recorder_fs::Entries::stay, false},
                        Case{"derivatives: entries may go", recorder_fs::Entries::may_go, true}}) {
    SCOPED_TRACE(c.name);
    // The first case has renamed index.json.tmp away, so both trees are built anew for the next.
    sfs::remove_all(src());
    sfs::remove_all(dst());
    write(src() / "strip" / "index.json.tmp", "new index");
    write(src() / "strip" / "sheet-0.jpg", "sheet");
    auto copied = rt_.block_on(recorder_fs::copy_folder_verified(rt_.blocking(), std::make_shared<RenamedWhileCopiedOps>(),
                                                                 src(), dst(), c.entries));
    EXPECT_EQ(copied.has_value(), c.copied) << (copied ? "" : copied.error());
    if (!copied) {
      EXPECT_TRUE(copied.error().starts_with("copying " + (src() / "strip" / "index.json.tmp").string())) << copied.error();
    } else {
      // Neither name of the index arrives: the old one is gone when it is opened, and the new one
      // came after the listing.
      EXPECT_EQ(tree(dst()), (std::map<std::string, std::string>{{"strip/sheet-0.jpg", "sheet"}}));
    }
  }
}

TEST_F(VerifiedCopyTest, ANestedTreeIsCopiedWholeWithoutItsLinks) {
  session_tree();
  // The target already holds one name that the source has and one that it has not. The first is
  // replaced and the second stays, so the copy merges into an existing folder and does not clear
  // it.
  write(dst() / "1.mp4", "old");
  write(dst() / "other", "stays");
  auto copied = copy(std::make_shared<files::PosixFileOps>());
  ASSERT_TRUE(copied) << copied.error();
  // Only the bytes of regular files count, 4,508 here. The links' targets and the file that was
  // already in the target add nothing.
  EXPECT_EQ(*copied, 3000u + 1500u + 3u + 5u);
  auto expected = tree(src());
  expected["other"] = "stays";
  EXPECT_EQ(tree(dst()), expected);
  EXPECT_TRUE(sfs::is_directory(dst() / "empty"));
  // symlink_status() looks at the link itself, so a copied link would be found even if its target
  // were missing.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(dst() / "file-link")));
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(dst() / "folder-link")));

  sfs::remove_all(src());
  sfs::create_directories(src());
  sfs::remove_all(dst());
  // The comparison holds only for a result that has a value and whose value is 0; an error would
  // not pass as zero bytes.
  EXPECT_EQ(copy(std::make_shared<files::PosixFileOps>()), 0u) << "an empty folder";
  EXPECT_TRUE(sfs::is_directory(dst()));
}

TEST_F(VerifiedCopyTest, EachFailureNamesItsPlaceAndLeavesNoPartialFile) {
  struct Case {
    Op op;
    // Which call of `op` fails, counted from 1.
    int nth;
    std::string error;
  };
  const auto seg = (src() / "0.mp4").string();
  // A fault on the file names the source path, even when it strikes while the target is created,
  // written or synced. A fault on the folder names the target folder, without the word "copying".
  const std::vector<Case> cases{
      // The look at what the entry is, then the copy's own open.
      {Op::open_read, 1, fmt::format("copying {}: {}", seg, kEio)},
      {Op::open_read, 2, fmt::format("copying {}: {}", seg, kEio)},
      {Op::create_new, 1, fmt::format("copying {}: {}", seg, kEio)},
      {Op::write, 3, fmt::format("copying {}: {}", seg, kEio)},
      {Op::sync, 1, fmt::format("copying {}: {}", seg, kEio)},
      {Op::create_directory, 1, fmt::format("{}: {}", dst().string(), kEio)},
      {Op::sync_directory, 1, fmt::format("{}: {}", dst().string(), kEio)},
  };
  write(src() / "0.mp4", std::string(40, 'x'));
  for (const auto& c : cases) {
    SCOPED_TRACE(files::testing::op_name(c.op));
    // Each case starts without a target, so the create_directory fault is reached and no file of
    // the case before can be mistaken for a leftover.
    sfs::remove_all(dst());
    auto ops = std::make_shared<FaultyFileOps>(c.op, c.nth);
    auto copied = copy(ops);
    ASSERT_FALSE(copied);
    EXPECT_TRUE(ops->fired());
    EXPECT_EQ(copied.error(), c.error);
    // The sync_directory fault strikes the folder and not the file's own copy, so whether 0.mp4
    // stands there is left open for that case.
    if (c.op != Op::sync_directory) {
      EXPECT_FALSE(sfs::exists(dst() / "0.mp4"));
    }
    EXPECT_FALSE(sfs::exists(dst() / "0.mp4.part"));
  }

  sfs::remove_all(dst());
  sfs::remove_all(src());
  auto missing = copy(std::make_shared<files::PosixFileOps>());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("{}: No such file or directory (os error 2)", src().string()));
  EXPECT_TRUE(sfs::is_directory(dst())) << "the target folder is made first";
}

TEST_F(VerifiedCopyTest, AFileThatChangesWhileItIsCopiedFailsTheChecksum) {
  write(src() / "0.mp4", std::string(5000, 'a'));
  auto ops = std::make_shared<WatchedOps>();
  // The stream is a temporary, so the four bytes are flushed to the source before the hook
  // returns. The source then no longer equals what was copied from it.
  ops->on_closed = [this](const sfs::path&) { std::ofstream(src() / "0.mp4", std::ios::app) << "more"; };
  auto copied = copy(ops);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), fmt::format("the copy of {} does not match the source's checksum", (src() / "0.mp4").string()));
  EXPECT_FALSE(sfs::exists(dst() / "0.mp4"));
}

// The real calls, failing the second write of each copy whose name is in `failing`.
class FailingCopiesOps final : public ForwardingOps {
 public:
  explicit FailingCopiesOps(std::set<std::string> failing) : failing_(std::move(failing)) {}
  R<int> create_new(const Path& p, mode_t m) override {
    auto fd = real_.create_new(p, m);
    std::lock_guard lk(m_);
    // The name is compared whole: a target created as 3.mp4 is counted if 3.mp4 is listed, but one
    // created as 3.mp4.part would pass through without a fault.
    if (fd && failing_.contains(p.filename().string())) writes_[*fd] = 0;
    return fd;
  }
  R<std::size_t> write(int fd, std::string_view d) override {
    {
      // Held for the count only and released before the real write, so copies on different threads
      // can still write at the same time.
      std::lock_guard lk(m_);
      // A descriptor that is not in the map is not counted. For one that is, the first write makes
      // the count 1 and goes through, the second makes it 2 and fails, and a third would go
      // through again.
      if (auto it = writes_.find(fd); it != writes_.end() && ++it->second == 2)
        return std::unexpected(files::IoError::from_errno(EIO));
    }
    return real_.write(fd, d);
  }
  R<void> close(int fd) override {
    {
      std::lock_guard lk(m_);
      // The entry must go before the real close. Once the descriptor is closed, another thread may
      // be given the same number and register it in create_new(), and a later erase here would
      // drop that new file's count.
      writes_.erase(fd);
    }
    return real_.close(fd);
  }

 private:
  std::set<std::string> failing_;
  std::mutex m_;
  // Writes so far by open descriptor, for the failing names only; guarded by m_.
  std::map<int, int> writes_;
};

TEST_F(VerifiedCopyTest, AFailureAmongFilesCopiedAtOnceIsTheFirstListedAndLeavesNoPartOfIt) {
  // More than one write each, so a failing copy has written a part before it fails.
  const std::string bytes((3u << 20) / 2, 'q');
  for (int i = 0; i < 9; ++i) write(src() / fmt::format("{}.mp4", i), bytes);
  std::vector<std::string> listed;
  // The iterator promises no sorted order, so the names to fail are picked from the listing
  // itself. In an unchanged folder the copy is expected to meet the entries in this same order.
  for (const auto& e : sfs::directory_iterator(src())) listed.push_back(e.path().filename().string());
  // The third and the last in the listing fail; the copy names the third.
  auto copied = copy(std::make_shared<FailingCopiesOps>(std::set<std::string>{listed[2], listed[8]}));
  ASSERT_FALSE(copied);
  // The last file's copy may fail earlier in time than the third's; the error still has to be the
  // one that comes first in the listing.
  EXPECT_EQ(copied.error(), fmt::format("copying {}: {}", (src() / listed[2]).string(), kEio));
  EXPECT_FALSE(sfs::exists(dst() / listed[2]));
  EXPECT_FALSE(sfs::exists(dst() / listed[8]));
  // How many of the other seven files were finished depends on timing, so only those that are
  // there are checked, each for its full content.
  for (const auto& [name, content] : tree(dst())) EXPECT_EQ(content, bytes) << name << " is whole or absent";

  sfs::remove_all(dst());
  auto whole = copy(std::make_shared<files::PosixFileOps>());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, 9 * bytes.size());
  EXPECT_EQ(tree(dst()), tree(src()));
}

TEST_F(VerifiedCopyTest, AFileIsCopiedWholeOnOneFileSystemAndAcrossTwo) {
  std::string other = "/dev/shm/halvane-copy-XXXXXX";
  // mkdtemp() writes the chosen name over the X's in `other`, so the guard below, made afterwards,
  // holds the real path. On Linux /dev/shm is usually a mount of its own, which makes it the
  // second file system.
  if (!::mkdtemp(other.data())) GTEST_SKIP() << "no /dev/shm to copy to";
  // Removes the folder even when an ASSERT leaves the test early. The error_code form is used so
  // that the destructor cannot throw.
  struct Gone {
    sfs::path p;
    ~Gone() {
      std::error_code ec;
      sfs::remove_all(p, ec);
    }
  } gone{other};
  // Empty, one byte, and more than one step of the copy.
  std::string big((17u << 20) + 3, '\0');
  // The bytes run 0, 131, 11, 142 and so on, and repeat after 251. As 251 divides no power of two,
  // a block of such a size put in the wrong place changes the content. The three bytes over 17 MiB
  // leave a short last step.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  const std::vector<std::string> contents{"", "x", big};
  auto posix = std::make_shared<files::PosixFileOps>();
  for (const auto& target : {dst(), sfs::path(other)}) {
    for (const auto& bytes : contents) {
      SCOPED_TRACE(fmt::format("{} bytes to {}", bytes.size(), target.string()));
      write(src() / "clip.mp4", bytes);
      sfs::create_directories(target);
      const auto sum = checksum::sha256_hex(bytes);
      // clip.part stays from the round before, so every round but a target's first also shows that
      // a file already at that name is replaced.
      for (bool hash_while_writing : {false, true}) {
        auto copied = rt_.block_on(recorder_fs::copy_file_verified(rt_.blocking(), posix, src() / "clip.mp4",
                                                                   target / "clip.part", sum, nullptr, hash_while_writing));
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(copied->bytes, bytes.size());
        EXPECT_EQ(copied->sha256, sum);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, up
        // to 17 MiB each.
        EXPECT_TRUE(slurp(target / "clip.part") == bytes);
      }
      // Neither "sessions" nor "s" stands after this, so the folder copy has to make both levels.
      sfs::remove_all(target / "sessions");
      write(src() / "s" / "0.mp4", bytes);
      auto folder = rt_.block_on(
          recorder_fs::copy_folder_verified(rt_.blocking(), posix, src() / "s", target / "sessions" / "s"));
      ASSERT_TRUE(folder) << folder.error();
      EXPECT_TRUE(slurp(target / "sessions" / "s" / "0.mp4") == bytes);
    }
  }
}

TEST_F(VerifiedCopyTest, MovingIntoPlaceTakesOnlyAFreeName) {
  auto posix = std::make_shared<files::PosixFileOps>();
  write(src() / "a", "new");
  bool placed = false;
  ASSERT_TRUE(rt_.block_on(recorder_fs::move_into_place(rt_.blocking(), posix, src(), dst(), &placed)));
  EXPECT_TRUE(placed);
  EXPECT_EQ(tree(dst()), (std::map<std::string, std::string>{{"a", "new"}}));
  EXPECT_FALSE(sfs::exists(src()));

  // Whatever stands at the name is not the mover's: a full folder, an empty one, a file. It stays,
  // and so does the finished copy under its working name.
  const std::vector<std::pair<std::string, std::function<void()>>> occupants{
      {"a full folder", [] {}},
      {"an empty folder", [&] { sfs::remove_all(dst()); sfs::create_directories(dst()); }},
      {"a file", [&] { sfs::remove_all(dst()); std::ofstream(dst()) << "other"; }},
  };
  // The order counts: the first case changes nothing and relies on the folder that the move above
  // has just put in place, while the later ones clear it.
  for (const auto& [name, occupy] : occupants) {
    SCOPED_TRACE(name);
    occupy();
    // tree() throws on a path that is not a folder, so the file case keeps an empty map and is
    // judged by its content below.
    const auto before = sfs::is_directory(dst()) ? tree(dst()) : std::map<std::string, std::string>{};
    write(src() / "b", "newer");
    // Reset because the first move left it true, which would hide whether a refused move reports
    // itself as placed.
    placed = false;
    // A plain rename() puts a folder over an empty one without an error, so the empty-folder case
    // passes only with a rename that never replaces.
    auto refused = rt_.block_on(recorder_fs::move_into_place(rt_.blocking(), posix, src(), dst(), &placed));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("cannot move {} into place: {} already exists", src().string(), dst().string()));
    EXPECT_FALSE(placed);
    EXPECT_EQ(tree(src()), (std::map<std::string, std::string>{{"b", "newer"}}));
    if (sfs::is_directory(dst())) {
      EXPECT_EQ(tree(dst()), before);
    } else {
      EXPECT_EQ(slurp(dst()), "other");
    }
    // Otherwise "b" would still lie beside "c" in the last check.
    sfs::remove_all(src());
  }

  sfs::remove_all(dst());
  write(src() / "c", "kept");
  auto failed = rt_.block_on(
      recorder_fs::move_into_place(rt_.blocking(), std::make_shared<FaultyFileOps>(Op::rename_no_replace), src(), dst()));
  ASSERT_FALSE(failed);
  // With the name free, the message carries the system's error in place of "already exists", and
  // the finished copy again stays under its working name.
  EXPECT_EQ(failed.error(), fmt::format("cannot move {} into place: {}", src().string(), kEio));
  EXPECT_EQ(tree(src()), (std::map<std::string, std::string>{{"c", "kept"}}));
}

TEST_F(VerifiedCopyTest, RemovingAFolder) {
  auto remove = [&](const sfs::path& p) { return rt_.block_on(recorder_fs::remove_path(rt_.blocking(), std::make_shared<files::PosixFileOps>(), p)); };
  // A path that is not there counts as removed, so a removal can be repeated.
  EXPECT_TRUE(remove(tmp_.path() / "missing"));

  write(tmp_.path() / "kept" / "f", "kept");
  write(src() / "inner" / "g", "gone");
  sfs::create_symlink(tmp_.path() / "kept", src() / "link");
  ASSERT_TRUE(remove(src()));
  EXPECT_FALSE(sfs::exists(src()));
  EXPECT_EQ(slurp(tmp_.path() / "kept" / "f"), "kept") << "what a link points to stays";

  const auto file = tmp_.path() / "kept" / "f";
  // A regular file is refused and left alone, whereas the link to a folder below is accepted, and
  // then only the link goes.
  auto refused = remove(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), fmt::format("cannot remove {}: Not a directory (os error 20)", file.string()));
  EXPECT_TRUE(sfs::exists(file));

  sfs::create_symlink(tmp_.path() / "kept", tmp_.path() / "folder-link");
  ASSERT_TRUE(remove(tmp_.path() / "folder-link"));
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(tmp_.path() / "folder-link")));
  EXPECT_TRUE(sfs::exists(file));
}

TEST_F(VerifiedCopyTest, PartialCopiesGoAndEachFailureIsOneWarning) {
  CapturedLog log;
  auto posix = std::make_shared<files::PosixFileOps>();
  rt_.block_on(recorder_fs::remove_partial_copies(rt_.blocking(), posix, {}));
  EXPECT_TRUE(log.with("cannot remove a partial copy").empty());

  write(tmp_.path() / "thumb.part", "t");
  write(tmp_.path() / "derivatives.part" / "x", "d");
  // Takes files and folders alike, unlike remove_path(), which refuses a file.
  rt_.block_on(recorder_fs::remove_partial_copies(rt_.blocking(), posix, {tmp_.path() / "thumb.part", tmp_.path() / "derivatives.part"}));
  EXPECT_FALSE(sfs::exists(tmp_.path() / "thumb.part"));
  EXPECT_FALSE(sfs::exists(tmp_.path() / "derivatives.part"));
  EXPECT_TRUE(log.with("cannot remove a partial copy").empty());

  write(tmp_.path() / "second", "s");
  // Here a missing path is a failure that is logged, where remove_path() reports success. It comes
  // first in the list to show that the paths after it are still handled.
  rt_.block_on(recorder_fs::remove_partial_copies(rt_.blocking(), posix, {tmp_.path() / "gone", tmp_.path() / "second"}));
  EXPECT_EQ(log.matching({"WARN", "ovist_recorder::orchestrator::transfers", "cannot remove a partial copy",
                          (tmp_.path() / "gone").string(), "No such file or directory (os error 2)"})
                .size(),
            1u);
  EXPECT_FALSE(sfs::exists(tmp_.path() / "second")) << "the second still goes";
}

}  // namespace
}  // namespace ovist_recorder::testing
