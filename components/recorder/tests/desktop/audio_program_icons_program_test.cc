// The audio-program icons through the running program on the test display: a Windows program run
// by a Wine loader shows a window, `listAudioPrograms` lists it with an icon key, and the icon
// route serves the icon held in its executable as PNG.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "input/icon/icon_image.h"
#include "recording_program.h"
#include "support/pe_writer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib's Status macro would rewrite every later `Status` of the translation unit.
#undef Status

extern char** environ;

namespace ovist_recorder::testing {
namespace {

// A child process that stands for a Wine loader running `program`: a copy of the shell named
// `wine`, so that its image is the loader's and its command line names the program. Killed at
// the end of the test.
class WineStandIn {
 public:
  WineStandIn(const fs::path& folder, const fs::path& program) {
    const fs::path loader = folder / "wine";
    fs::copy_file("/bin/sh", loader, fs::copy_options::overwrite_existing);
    fs::permissions(loader, fs::perms::owner_all);
    const std::string script = "while :; do sleep 1; done";
    std::vector<char*> argv{const_cast<char*>(loader.c_str()), const_cast<char*>("-c"),
                            const_cast<char*>(script.c_str()), const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, loader.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  WineStandIn(const WineStandIn&) = delete;
  WineStandIn& operator=(const WineStandIn&) = delete;
  ~WineStandIn() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class AudioProgramIconsProgram : public RecordingProgram {
 protected:
  void TearDown() override {
    if (d_ && window_) XDestroyWindow(d_, window_);
    if (d_) XCloseDisplay(d_);
  }

  // A mapped, titled top-level window that names `pid` as its process.
  void open_window(pid_t pid) {
    d_ = XOpenDisplay(nullptr);
    ASSERT_NE(d_, nullptr);
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 320, 240, 0, 0, 0);
    const unsigned long owner = static_cast<unsigned long>(pid);
    XChangeProperty(d_, window_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&owner), 1);
    XStoreName(d_, window_, "Player");
    XMapWindow(d_, window_);
    XSync(d_, False);
  }

  std::vector<std::string> desktop_env() const {
    std::vector<std::string> env{std::string("DISPLAY=") + std::getenv("DISPLAY")};
    for (const char* name : {"XAUTHORITY", "PULSE_SERVER"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
  }

  Display* d_ = nullptr;
  Window window_ = 0;
};

TEST_F(AudioProgramIconsProgram, AListedProgramsIconKeyServesItsIcon) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const fs::path programs = tmp_.path() / "programs";
  fs::create_directories(programs);
  // A whole PNG: a header alone is no icon the recorder keeps.
  const auto icon = ovist_input::icon::encode_png({std::vector<std::uint8_t>(48 * 48 * 4, 0x80), 48, 48}).value();
  const fs::path exe = programs / "Player.exe";
  {
    const auto pe = ovist_input::testing::pe_with_icon(icon, 48);
    std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
  }
  WineStandIn player(programs, exe);
  ASSERT_GT(player.pid(), 0);
  open_window(player.pid());
  launch({}, desktop_env());

  // Listed once the window is seen; the list is read again until then.
  std::optional<ovist_protocol::status::AudioProgram> listed;
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!listed && std::chrono::steady_clock::now() < deadline) {
    const auto got = body(next_id(), R"({"type":"listAudioPrograms"})");
    const auto* list = got.get<api::bodies::AudioPrograms>();
    ASSERT_NE(list, nullptr);
    seen.clear();
    for (const auto& p : list->programs) {
      seen += p.exe + " ";
      if (p.path == exe.string()) listed = p;
    }
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(listed) << "listed: " << seen;
  EXPECT_TRUE(listed->has_window);
  ASSERT_TRUE(listed->icon);

  const auto [status, png] = http_get(port_, "/v1/audio-programs/" + *listed->icon + "/icon", token_);
  EXPECT_EQ(status, 200u) << png;
  EXPECT_EQ(png, std::string(icon.begin(), icon.end()));
  EXPECT_TRUE(fs::is_regular_file(data() / "program-icons" / (*listed->icon + ".png")));
  // A key the list never handed out answers 404, and names no file.
  EXPECT_EQ(http_get(port_, "/v1/audio-programs/" + std::string(64, 'a') + "/icon", token_).first, 404u);
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
