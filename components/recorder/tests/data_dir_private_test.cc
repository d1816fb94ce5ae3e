// The data directory as `ovist-recorder run` finds or makes it: made 0700 under any umask (a
// Fedora-style `umask 002` too), a folder such a system made earlier for the user's own private
// group made 0700 with a log line, and any other write access of others refused before anything
// of the folder is read or written, with a text that says what to do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "recorder_process.h"
#include "runtime/files/private_folder.h"
#include "temp_dir.h"

namespace ovist_recorder {
namespace {

using testing::mode_of;
using testing::RecorderProcess;
using testing::TempDir;
namespace fs = std::filesystem;

// The umask of this process while the object lives (a spawned recorder inherits it).
class Umask {
 public:
  explicit Umask(mode_t mask) : before_(::umask(mask)) {}
  ~Umask() { ::umask(before_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t before_;
};

void make_folder(const fs::path& path, mode_t mode, std::optional<gid_t> group = std::nullopt) {
  fs::create_directories(path);
  if (group) {
    ASSERT_EQ(::chown(path.c_str(), ::geteuid(), *group), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(DataDirPrivacy, TheRecorderMakesItPrivateOrRefusesItWithWhatToDo) {
  const bool private_group = ovist_runtime::files::user_private_group(::geteuid(), ::getegid());
  constexpr gid_t kUsers = 100;  // a group of several users, as on Debian
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    bool runs;
    unsigned mode_after;
    const char* line;  // on standard output when it runs, on standard error when it refuses
    bool skip = false;
  };
  const std::string refusal = " can be written by other users; make it private with chmod 700";
  const Case cases[] = {
      {"made under umask 002, with the folder above it", [](const fs::path&) {}, true, 0700, nullptr},
      {"made earlier by a umask 002 system, for the user's own private group",
       [](const fs::path& d) { make_folder(d, 0775); }, true, 0700,
       "the data directory was writable by the user's own group; made it 0700", !private_group},
      {"open to every user", [](const fs::path& d) { make_folder(d, 0777); }, false, 0777, "error: the data directory "},
      {"writable by a group of other users",
       [&](const fs::path& d) { make_folder(d, 0770, kUsers); }, false, 0770, "error: the data directory ",
       ::geteuid() != 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.skip) continue;
    TempDir tmp;
    const fs::path data = tmp.path() / "share" / "Halvane";
    c.prepare(data);
    Umask mask(002);
    RecorderProcess recorder({"--data-dir", data.string(), "run", "--simulated", "--port", "0", "--library-dir",
                              (tmp.path() / "lib").string()},
                             {"HOME=" + tmp.path().string(), "NO_COLOR=1", "PATH=/usr/bin:/bin"});
    if (c.runs) {
      ASSERT_TRUE(recorder.wait_for_output("(see `ovist-recorder token`)\n")) << recorder.out() << recorder.err();
      EXPECT_EQ(mode_of(data), c.mode_after);
      if (c.line) {
        EXPECT_NE(recorder.out().find(c.line), std::string::npos) << recorder.out();
      } else {
        EXPECT_EQ(mode_of(data.parent_path()), 0700u);
      }
      EXPECT_EQ(mode_of(data / "token"), 0600u);
      recorder.signal(SIGTERM);
      EXPECT_EQ(recorder.wait_exit(), std::optional<int>(0)) << recorder.err();
    } else {
      EXPECT_EQ(recorder.wait_exit(), std::optional<int>(1)) << recorder.out() << recorder.err();
      EXPECT_NE(recorder.err().find(c.line + data.string() + refusal), std::string::npos) << recorder.err();
      // Nothing of it was touched.
      EXPECT_EQ(mode_of(data), c.mode_after);
      EXPECT_FALSE(fs::exists(data / "token"));
      EXPECT_FALSE(fs::exists(data / "recorder.lock"));
    }
  }
}

}  // namespace
}  // namespace ovist_recorder
