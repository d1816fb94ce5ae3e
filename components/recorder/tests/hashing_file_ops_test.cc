// Hashing files while they are written: the digest of a file written in pieces, synced, closed
// and renamed equals the digest of the finished file; a failed read-back, a removed file and a
// file written again give no digest or the new one, never a stale or partial one.
#include "recorder/hashing_file_ops.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <random>

#include "recorder/checksum.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"

namespace ovist_recorder {
namespace {

namespace files = ovist_runtime::files;
using files::testing::FaultyFileOps;
using files::testing::Op;
using testing::TempDir;

std::string noise(std::size_t size) {
  std::mt19937 gen(7);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Writes `content` to `path`.part in pieces of `piece` bytes the way a cut does (looping over
// short writes), syncs and closes it, and renames it to `path`.
void write_like_a_cut(files::FileOps& ops, const std::filesystem::path& path, const std::string& content,
                      std::size_t piece) {
  const auto part = std::filesystem::path(path.string() + ".part");
  auto fd = ops.create_new(part, 0644);
  ASSERT_TRUE(fd);
  for (std::size_t at = 0; at < content.size();) {
    const auto n = ops.write(*fd, std::string_view(content).substr(at, std::min(piece, content.size() - at)));
    ASSERT_TRUE(n);
    at += *n;
  }
  ASSERT_TRUE(ops.sync(*fd));
  ASSERT_TRUE(ops.close(*fd));
  ASSERT_TRUE(ops.rename(part, path));
}

TEST(HashingFileOps, TheDigestOfTheWrittenFileIsTheDigestOfTheFinishedFile) {
  struct Case {
    std::string name;
    std::shared_ptr<files::FileOps> inner;
    std::size_t size;
    std::size_t piece;
  };
  const std::vector<Case> cases{
      {"large pieces past the read chunk", std::make_shared<files::PosixFileOps>(), 3 * checksum::kReadChunk + 5,
       1 << 20},
      {"short writes and reads of 7 bytes", std::make_shared<FaultyFileOps>(), 20'000, 4096},
      {"an empty file", std::make_shared<files::PosixFileOps>(), 0, 1},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const auto path = tmp.path() / "clip.mp4";
    checksum::HashingFileOps ops(c.inner);
    write_like_a_cut(ops, path, noise(c.size), c.piece);
    const auto digest = ops.digest_of(path);
    ASSERT_TRUE(digest) << c.name;
    EXPECT_EQ(*digest, checksum::hash_file_blocking(path).value()) << c.name;
    EXPECT_FALSE(ops.digest_of(tmp.path() / "clip.mp4.part")) << c.name;
  }
}

TEST(HashingFileOps, NoDigestUnlessTheWholeFileWasReadBack) {
  TempDir tmp;
  const auto path = tmp.path() / "clip.mp4";
  // The read-back's third read fails.
  checksum::HashingFileOps failing(std::make_shared<FaultyFileOps>(Op::read, 3));
  write_like_a_cut(failing, path, noise(1000), 100);
  EXPECT_FALSE(failing.digest_of(path));

  // An abandoned file goes, and its digest with it.
  checksum::HashingFileOps ops;
  const auto part = tmp.path() / "other.part";
  auto fd = ops.create_new(part, 0644);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(ops.write(*fd, "half"));
  ASSERT_TRUE(ops.close(*fd));
  ASSERT_TRUE(ops.remove(part));
  EXPECT_FALSE(ops.digest_of(part));
  // A file never created through the seam has none.
  testing::put(tmp.path() / "plain", "plain");
  EXPECT_FALSE(ops.digest_of(tmp.path() / "plain"));
}

TEST(HashingFileOps, ARenameOverAnEarlierFileCarriesTheNewDigest) {
  TempDir tmp;
  const auto path = tmp.path() / "clip.mp4";
  checksum::HashingFileOps ops;
  write_like_a_cut(ops, path, "first", 2);
  const auto first = ops.digest_of(path);
  write_like_a_cut(ops, path, "second", 2);
  ASSERT_TRUE(ops.digest_of(path));
  EXPECT_NE(ops.digest_of(path), first);
  EXPECT_EQ(*ops.digest_of(path), checksum::hash_file_blocking(path).value());
}

// The reader follows the writer from the front only: a file of its own written at a position or
// cut short gets no digest, rather than the digest of bytes it no longer holds.
TEST(HashingFileOps, AWriteAtAPositionOrACutLeavesTheFileWithoutADigest) {
  for (const bool cut : {false, true}) {
    TempDir dir;
    checksum::HashingFileOps ops;
    const auto path = dir.path() / "clip.mp4";
    auto fd = ops.create_new(path, 0644);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(ops.write(*fd, "0123456789"));
    ASSERT_TRUE(cut ? ops.truncate(*fd, 4).has_value() : ops.write_at(*fd, "ab", 2).has_value());
    ASSERT_TRUE(ops.close(*fd));
    EXPECT_FALSE(ops.digest_of(path).has_value()) << (cut ? "cut" : "written at a position");
  }
}

}  // namespace
}  // namespace ovist_recorder
