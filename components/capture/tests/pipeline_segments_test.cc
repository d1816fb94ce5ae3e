// The naming of each segment file: its folder and a private empty file made through the store's
// file calls before the muxer's sink opens it, a file already there made private, a link there
// left alone.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "capture/pipeline/segments.h"
#include "session_fixtures.h"

namespace ovist_capture::pipeline {
namespace {

namespace fs = std::filesystem;
namespace files = ovist_runtime::files;
using files::FileStatus;
using files::IoResult;

// The real calls, noting the folders and files they made.
class NotingOps final : public files::FileOps {
 public:
  std::set<fs::path> made() const {
    std::lock_guard lk(m_);
    return made_;
  }

  IoResult<int> open_read(const fs::path& p) override { return real_.open_read(p); }
  IoResult<int> open_existing(const fs::path& p) override { return real_.open_existing(p); }
  IoResult<FileStatus> status(int fd) override { return real_.status(fd); }
  IoResult<std::size_t> read(int fd, char* b, std::size_t n) override { return real_.read(fd, b, n); }
  IoResult<void> set_mode(int fd, mode_t m) override { return real_.set_mode(fd, m); }
  IoResult<FileStatus> folder_status(const fs::path& p) override { return real_.folder_status(p); }
  IoResult<void> create_directory(const fs::path& p, mode_t m) override {
    auto r = real_.create_directory(p, m);
    if (r) note(p);
    return r;
  }
  IoResult<int> create_new(const fs::path& p, mode_t m) override {
    auto r = real_.create_new(p, m);
    if (r) note(p);
    return r;
  }
  IoResult<std::size_t> write(int fd, std::string_view d) override { return real_.write(fd, d); }
  IoResult<std::size_t> write_at(int fd, std::string_view d, std::uint64_t at) override {
    return real_.write_at(fd, d, at);
  }
  IoResult<void> truncate(int fd, std::uint64_t size) override { return real_.truncate(fd, size); }
  IoResult<void> sync(int fd) override { return real_.sync(fd); }
  IoResult<void> close(int fd) override { return real_.close(fd); }
  IoResult<void> rename(const fs::path& a, const fs::path& b) override { return real_.rename(a, b); }
  IoResult<void> rename_no_replace(const fs::path& a, const fs::path& b) override {
    return real_.rename_no_replace(a, b);
  }
  IoResult<void> remove(const fs::path& p) override { return real_.remove(p); }
  IoResult<void> remove_folder(const fs::path& p) override { return real_.remove_folder(p); }
  IoResult<void> sync_directory(const fs::path& p) override { return real_.sync_directory(p); }
  IoResult<int> lock_directory(const fs::path& p) override { return real_.lock_directory(p); }

 private:
  void note(const fs::path& p) {
    std::lock_guard lk(m_);
    made_.insert(p);
  }
  files::PosixFileOps real_;
  mutable std::mutex m_;
  std::set<fs::path> made_;
};

TEST(SegmentLocation, TheFolderAndAPrivateFileAreMadeThroughTheStoresFileCalls) {
  // Under the common umask a file the sink made itself would be readable by every user.
  const mode_t umask_before = ::umask(022);
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore{umask_before};
  testing::TempDir dir;
  const auto ops = std::make_shared<NotingOps>();
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(dir.path() / "sessions", ops);
  fs::create_directories(dir.path() / "sessions");
  LocationContext context{testing::index_at(store, 17), testing::test_session(), 17,
                          std::make_shared<SegmentLocations>()};
  const auto path_of = [&](std::uint32_t seq) {
    return store->path(ovist_engine::SegmentKey{testing::test_session(), ovist_protocol::SegmentSeq{seq}});
  };

  // The first: the session's folder and the file, both through the store's calls.
  const auto first = segment_location(context, 0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(fs::path(*first), path_of(17));
  EXPECT_EQ(ops->made(), (std::set<fs::path>{path_of(17).parent_path(), path_of(17)}));
  EXPECT_EQ(fs::file_size(*first), 0u);
  EXPECT_EQ(fs::status(*first).permissions(), fs::perms(0600));
  EXPECT_EQ(context.locations->take(*first), ovist_protocol::SegmentSeq{17});

  // One already there, open to all: made private, and not made anew.
  std::ofstream(path_of(18)) << "left";
  fs::permissions(path_of(18), fs::perms(0644));
  const auto second = segment_location(context, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(fs::status(*second).permissions(), fs::perms(0600));
  EXPECT_FALSE(ops->made().contains(path_of(18)));

  // A link in its place: neither followed nor replaced; the sink then refuses it.
  const auto elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "someone's";
  fs::permissions(elsewhere, fs::perms(0644));
  fs::create_symlink(elsewhere, path_of(19));
  const auto third = segment_location(context, 2);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(fs::is_symlink(path_of(19)));
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0644));
  EXPECT_EQ(fs::file_size(elsewhere), 9u);
}

}  // namespace
}  // namespace ovist_capture::pipeline
