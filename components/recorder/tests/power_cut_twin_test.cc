// The power-cut twin's own promise for writes at a position and cuts of a file's length: a power
// cut puts the file back to its synced bytes and length exactly, whatever was written over them or
// cut off since, and keeps what was synced. Each case runs in a child, which the cut ends.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "power_cut_twin.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace pc = power_cut;

constexpr int kTwinCutExit = 7;
constexpr int kTwinBroken = 8;

// Runs `work` in a child over the twin, with `file` opened through it, then cuts the power; the
// child's exit code.
int twin_cut_after(const std::filesystem::path& graves, const std::filesystem::path& file, bool created,
                   const std::function<bool(pc::PowerCutOps&, int fd)>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto& disk = pc::Disk::get();
    disk.start(graves);
    pc::PowerCutOps ops;
    auto fd = created ? ops.create_new(file, 0644) : ops.open_existing(file);
    if (!fd || !work(ops, *fd)) ::_exit(kTwinBroken);
    disk.m.lock();
    disk.cut_now(pc::Cut::forget_names, kTwinCutExit);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_at_all(pc::PowerCutOps& ops, int fd, std::string_view bytes, std::uint64_t at) {
  while (!bytes.empty()) {
    auto n = ops.write_at(fd, bytes, at);
    if (!n || *n == 0) return false;
    bytes.remove_prefix(*n);
    at += *n;
  }
  return true;
}

// A file that was there before (its bytes count as synced), a synced write over its middle,
// then unsynced writes and cuts of every shape: the cut leaves the synced bytes, length and all.
TEST(PowerCutTwin, ACutTakesBackWritesAtAPositionAndCutsOfTheLength) {
  struct Case {
    const char* name;
    std::function<bool(pc::PowerCutOps&, int)> unsynced;
  };
  const std::vector<Case> cases = {
      {"nothing after the sync", [](pc::PowerCutOps&, int) { return true; }},
      {"a write over synced bytes", [](pc::PowerCutOps& o, int fd) { return write_at_all(o, fd, "ZZZ", 3); }},
      {"a write over synced bytes and past the end",
       [](pc::PowerCutOps& o, int fd) { return write_at_all(o, fd, "ZZZZZZZZZZZZ", 6); }},
      {"a write past the end, leaving a hole", [](pc::PowerCutOps& o, int fd) { return write_at_all(o, fd, "tail", 40); }},
      {"cut short", [](pc::PowerCutOps& o, int fd) { return o.truncate(fd, 3).has_value(); }},
      {"cut to nothing, then written anew",
       [](pc::PowerCutOps& o, int fd) { return o.truncate(fd, 0) && write_at_all(o, fd, "fresh", 0); }},
      {"cut short, grown with zeros, written over",
       [](pc::PowerCutOps& o, int fd) {
         return o.truncate(fd, 2) && o.truncate(fd, 30) && write_at_all(o, fd, "QQ", 5) && o.truncate(fd, 4);
       }},
      {"written over, then cut short below the write",
       [](pc::PowerCutOps& o, int fd) { return write_at_all(o, fd, "ZZ", 7) && o.truncate(fd, 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "peaks.dat";
    put(file, "0123456789");
    const int code = twin_cut_after(dir.path() / "graves", file, false, [&](pc::PowerCutOps& ops, int fd) {
      return write_at_all(ops, fd, "ab", 4) && ops.sync(fd) && c.unsynced(ops, fd);
    });
    ASSERT_EQ(code, kTwinCutExit);
    EXPECT_EQ(slurp(file), "0123ab6789");
  }
}

// A file made through the twin: what was synced stays, a later cut and overwrite go.
TEST(PowerCutTwin, ACutKeepsASyncedNewFileAndTakesBackWhatCameAfter) {
  TempDir dir;
  const auto file = dir.path() / "index.jsonl";
  const int code = twin_cut_after(dir.path() / "graves", file, true, [&](pc::PowerCutOps& ops, int fd) {
    return write_at_all(ops, fd, "line one\n", 0) && ops.sync(fd) && ops.sync_directory(dir.path()) &&
           write_at_all(ops, fd, "line two\n", 9) && ops.truncate(fd, 4) && write_at_all(ops, fd, "XXXX", 0);
  });
  ASSERT_EQ(code, kTwinCutExit);
  EXPECT_EQ(slurp(file), "line one\n");
}

}  // namespace
}  // namespace ovist_recorder::testing
