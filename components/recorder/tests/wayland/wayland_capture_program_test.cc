// The recorder on a real Wayland desktop (scripts/with-wayland-desktop: headless sway with
// Xwayland, xdg-desktop-portal and its wlroots backend): `ovist-recorder run` with the CPU
// encoder, DISPLAY and WAYLAND_DISPLAY both set as on a GNOME or KDE session. What it records is
// judged by ffmpeg's signalstats: a session holds the Wayland-native window and the X window side
// by side, a Wayland-native game's buffer holds the game, an X game's buffer its own window; two
// captures in a row hand the portal the grant of the first, and a grant the portal refused is not
// sent again. And the screen cast's troubles: a chooser that takes 25 s, a screen that changes
// size, the portal's backend or PipeWire killed under a buffer or a session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "recording_program.h"
#include "support/desktop.h"
#include "support/portal_desktop.h"

namespace ovist_recorder::testing {
namespace {

using namespace std::chrono_literals;
using ovist_capture::testing::ChildProcess;
using ovist_capture::testing::run_command;

// Mean luma and chroma over every frame of a region (BT.601, limited range: black is Y 16,
// U 128, V 128).
struct Colour {
  double y = 0, u = 0, v = 0;
};

// The region of `file` that `crop` (an ffmpeg crop) cuts out of each frame; none when ffmpeg
// read no frame.
std::optional<Colour> colour_of(const fs::path& file, const std::string& crop) {
  auto run = run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-vf",
                          crop + ",signalstats,metadata=print:file=-", "-f", "null", "-"},
                         120s);
  if (run.status != 0) {
    ADD_FAILURE() << "ffmpeg: " << run.err;
    return std::nullopt;
  }
  Colour sum;
  int frames = 0;
  std::istringstream in(run.out);
  const std::regex stat(R"(lavfi\.signalstats\.(YAVG|UAVG|VAVG)=([0-9.]+))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, stat)) continue;
    const double value = std::stod(m[2]);
    if (m[1] == "YAVG") {
      sum.y += value;
      ++frames;
    } else if (m[1] == "UAVG") {
      sum.u += value;
    } else {
      sum.v += value;
    }
  }
  if (frames == 0) return std::nullopt;
  return Colour{sum.y / frames, sum.u / frames, sum.v / frames};
}

// The length of a file by ffprobe, in seconds; none when it reads none.
std::optional<double> duration_of(const fs::path& file) {
  auto probe = run_command({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()}, 30s);
  double d = 0;
  if (probe.status != 0 || std::sscanf(probe.out.c_str(), "%lf", &d) != 1) return std::nullopt;
  return d;
}

std::string text(const Colour& c) {
  return "Y " + std::to_string(c.y) + " U " + std::to_string(c.u) + " V " + std::to_string(c.v);
}

// A box in the middle of the left or right half, or of the whole picture.
const std::string kLeft = "crop=iw/4:ih/4:iw/8:ih*3/8";
const std::string kRight = "crop=iw/4:ih/4:iw*5/8:ih*3/8";
const std::string kMiddle = "crop=iw/2:ih/2:iw/4:ih/4";

// The colours the windows show, as videotestsrc's foreground-color.
constexpr const char* kRed = "0xffd02020";
constexpr const char* kBlue = "0xff2040d0";
constexpr const char* kGreen = "0xff20c040";
constexpr const char* kYellow = "0xffe0c020";

bool red(const Colour& c) { return c.y > 40 && c.v > 170 && c.u < 120; }
bool blue(const Colour& c) { return c.y > 40 && c.u > 170 && c.v < 120; }
bool green(const Colour& c) { return c.y > 90 && c.u < 115 && c.v < 100; }
bool yellow(const Colour& c) { return c.y > 120 && c.u < 90 && c.v > 135; }

class WaylandCaptureProgram : public RecordingProgram {
 protected:
  void SetUp() override {
    if (!std::getenv("HALVANE_WAYLAND_DESKTOP")) GTEST_SKIP() << "runs under scripts/with-wayland-desktop only";
  }

  // The desktop's environment, as a program of the session sees it.
  static std::vector<std::string> session_env() {
    std::vector<std::string> env;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR",
                             "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "GST_REGISTRY_1_0"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
  }

  // A window of a solid colour: through waylandsink (Wayland-native) or ximagesink (an X client
  // of Xwayland), started as `program` (gst-launch-1.0 unless a copy of it is named), drawn
  // `rate` times a second. Waits until sway holds it; fullscreen when asked.
  ChildProcess& show(const char* colour, bool wayland, bool fullscreen = false,
                     const std::string& program = "gst-launch-1.0", const std::string& rate = "10/1") {
    std::vector<std::string> argv{program, "-q", "videotestsrc", "pattern=solid-color",
                                  std::string("foreground-color=") + colour, "is-live=true", "!",
                                  "video/x-raw,width=1920,height=1080,framerate=" + rate, "!",
                                  wayland ? "waylandsink" : "ximagesink"};
    windows_.push_back(std::make_unique<ChildProcess>(argv, tmp_.path() / ("window-" + std::to_string(windows_.size()) + ".log")));
    const pid_t pid = windows_.back()->pid();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool mapped = false;
    while (!mapped && std::chrono::steady_clock::now() < deadline) {
      mapped = run_command({"swaymsg", "-t", "get_tree"}, 5s).out.find("\"pid\": " + std::to_string(pid)) != std::string::npos;
      if (!mapped) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(mapped) << "sway shows no window of " << program;
    if (fullscreen) {
      EXPECT_EQ(run_command({"swaymsg", "[pid=" + std::to_string(pid) + "] fullscreen enable"}).status, 0);
    }
    // A frame or two drawn.
    std::this_thread::sleep_for(1s);
    return *windows_.back();
  }

  // A stand-in of the catalog's Apex Legends: gst-launch-1.0 under its process name.
  std::string game_program() {
    const auto game = tmp_.path() / "game" / "r5apex.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file("/usr/bin/gst-launch-1.0", game, fs::copy_options::overwrite_existing);
    return game.string();
  }

  // The sealed segments' files of the library, in order.
  std::vector<fs::path> segment_files() {
    std::vector<fs::path> out;
    std::istringstream in(query_text(data() / "library.sqlite3", "SELECT path FROM segments ORDER BY seq"));
    for (std::string path; std::getline(in, path, ',');) out.emplace_back(path);
    return out;
  }

  // Waits for `count` more sealed segments from event `from` on.
  bool sealed(std::size_t count, std::size_t from) {
    for (std::size_t i = 0; i < count; ++i) {
      auto at = until([](const auto& e) { return segment_of(e) != nullptr; }, from);
      if (!at) return false;
      from = *at + 1;
    }
    return true;
  }

  // saveReplay of `seconds`; the ready clip's file.
  fs::path save(int seconds) {
    const std::size_t from = events_.size();
    const auto saved = body(next_id(), R"({"type":"saveReplay","seconds":)" + std::to_string(seconds) + "}");
    const auto* clip = saved.get<api::bodies::Clip>();
    if (!clip) return {};
    const auto id = clip->clip.id;
    const auto ready = until(
        [&](const auto& e) {
          const auto* u = e.template get<Ev::ClipUpdated>();
          return u && u->clip.id == id && u->clip.state.template is<pl::ClipReady>();
        },
        from);
    if (!ready) return {};
    for (const auto& entry : fs::recursive_directory_iterator(library()))
      if (entry.path().filename().string().starts_with(id.to_string()) && entry.path().extension() == ".mp4")
        return entry.path();
    return {};
  }

  // A session that starts, seals a segment and ends, from event `from` on.
  void record_a_session(std::size_t from) {
    expect_ok(next_id(), R"({"type":"startSession"})");
    ASSERT_TRUE(sealed(1, from)) << process_->out();
    expect_ok(next_id(), R"({"type":"stopSession"})");
    ASSERT_TRUE(until(
        [](const auto& e) {
          const auto* s = session_of(e);
          return s && s->state.template is<pl::EndedSession>();
        },
        from));
  }

  // The recorder's log lines holding every part.
  std::vector<std::string> log_lines(std::initializer_list<std::string_view> parts) {
    std::vector<std::string> out;
    std::istringstream in(process_->out());
    for (std::string line; std::getline(in, line);) {
      bool all = true;
      for (auto p : parts) all = all && line.find(p) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }

  std::vector<std::unique_ptr<ChildProcess>> windows_;
};

TEST_F(WaylandCaptureProgram, ASessionRecordsTheWaylandWindowAndTheXWindow) {
  // sway tiles them side by side: the Wayland-native window left, the X window right.
  show(kRed, true);
  show(kBlue, false);
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  const auto listed = body(next_id(), R"({"type":"listMonitors"})");
  const auto* monitors = listed.get<api::bodies::Monitors>();
  ASSERT_NE(monitors, nullptr);
  EXPECT_EQ(monitors->monitors,
            (std::vector<st::MonitorInfo>{{"portal", "Shared screen", 1920, 1080, 0, 0, true, ""}}))
      << listed.serialize();

  const std::size_t from = events_.size();
  expect_ok(next_id(), R"({"type":"startSession"})");
  ASSERT_TRUE(sealed(2, from));
  expect_ok(next_id(), R"({"type":"stopSession"})");
  ASSERT_TRUE(until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->state.template is<pl::EndedSession>();
  }));
  const auto files = segment_files();
  ASSERT_GE(files.size(), 2u);
  const auto left = colour_of(files[1], kLeft);
  const auto right = colour_of(files[1], kRight);
  ASSERT_TRUE(left && right);
  EXPECT_TRUE(red(*left)) << "the Wayland window: " << text(*left);
  EXPECT_TRUE(blue(*right)) << "the X window: " << text(*right);
  EXPECT_EQ(log_lines({"video source chosen", "source=\"screen cast portal\""}).size(), 1u) << process_->out() << process_->err();
  stop();
}

TEST_F(WaylandCaptureProgram, AWaylandNativeGamesBufferRecordsTheGame) {
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  const std::size_t from = events_.size();
  show(kGreen, true, true, game_program());
  // The game is found by its process; its buffer starts and seals segments.
  ASSERT_TRUE(sealed(3, from)) << process_->out();
  const auto clip = save(3);
  ASSERT_FALSE(clip.empty()) << process_->out();
  const auto middle = colour_of(clip, kMiddle);
  ASSERT_TRUE(middle);
  EXPECT_TRUE(green(*middle)) << "the game: " << text(*middle);
  // No X window of its own: the screen the portal shares.
  EXPECT_EQ(log_lines({"game has no window yet"}).size(), 1u) << process_->out();
  EXPECT_EQ(log_lines({"video source chosen", "source=\"screen cast portal\""}).size(), 1u) << process_->out();
  stop();
}

TEST_F(WaylandCaptureProgram, AnXGamesBufferRecordsItsOwnWindowThroughX) {
  show(kRed, true);  // the desktop around it
  // The game's window is there before the recorder looks for the game.
  show(kYellow, false, true, game_program());
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  ASSERT_TRUE(sealed(3, 0)) << process_->out();
  const auto clip = save(3);
  ASSERT_FALSE(clip.empty()) << process_->out();
  const auto middle = colour_of(clip, kMiddle);
  ASSERT_TRUE(middle);
  EXPECT_TRUE(yellow(*middle)) << "the game: " << text(*middle);
  EXPECT_EQ(log_lines({"video source chosen", "surface=window", "source=\"X display\"", "Xwayland"}).size(), 1u)
      << process_->out();
  stop();
}

TEST_F(WaylandCaptureProgram, TwoCapturesInARowHandThePortalTheFirstOnesGrant) {
  show(kRed, true);
  // Every ScreenCast call and every portal answer on the bus.
  ChildProcess monitor({"dbus-monitor", "--session", "interface='org.freedesktop.portal.ScreenCast'",
                        "interface='org.freedesktop.portal.Request'"},
                       tmp_.path() / "bus.log");
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  for (int round = 0; round < 2; ++round) ASSERT_NO_FATAL_FAILURE(record_a_session(events_.size()));
  stop();
  std::this_thread::sleep_for(500ms);
  monitor.stop();
  const auto bus = slurp(tmp_.path() / "bus.log");
  // Each SelectSources asks to keep the grant; the first Start answers with one, which the
  // second SelectSources hands back.
  const std::regex select(R"(member=SelectSources)");
  EXPECT_EQ(std::distance(std::sregex_iterator(bus.begin(), bus.end(), select), std::sregex_iterator()), 2) << bus;
  const std::regex token(R"re(string "restore_token"\s+variant\s+string "([^"]+)")re");
  std::vector<std::string> tokens;
  for (auto it = std::sregex_iterator(bus.begin(), bus.end(), token); it != std::sregex_iterator(); ++it)
    tokens.push_back((*it)[1]);
  // The first Start's answer, the second SelectSources, the second Start's answer.
  ASSERT_EQ(tokens.size(), 3u) << bus;
  EXPECT_EQ(tokens[0], tokens[1]);
  // The last Start's grant is the one kept (xdg-desktop-portal 1.16 may answer with the same one).
  const auto kept = query_text(data() / "library.sqlite3", "SELECT value FROM meta WHERE key = 'screen_cast_grant'");
  EXPECT_EQ(kept, tokens[2]);
}

// A kept grant the portal refuses (its backend gone, it answers every request with a refusal):
// the capture is lost with the portal's reason, and the grant goes, so that the next capture,
// with the backend back, asks once, without it, rather than twice.
TEST_F(WaylandCaptureProgram, AKeptGrantThePortalRefusedIsDropped) {
  show(kRed, true);
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  const auto grant = [&] {
    return query_text(data() / "library.sqlite3", "SELECT value FROM meta WHERE key = 'screen_cast_grant'");
  };
  ASSERT_NO_FATAL_FAILURE(record_a_session(events_.size()));
  ASSERT_FALSE(grant().empty());

  ASSERT_TRUE(ovist_capture::testing::kill_wayland_desktop_service("/usr/libexec/xdg-desktop-portal-wlr"));
  const auto [code, message] = refusal(next_id(), R"({"type":"startSession"})");
  EXPECT_NE(message.find("the screen cast portal"), std::string::npos) << message;
  EXPECT_EQ(grant(), "") << "the refused grant is kept";

  auto backend = ovist_capture::testing::restart_portal_backend("", tmp_.path());
  ChildProcess monitor({"dbus-monitor", "--session", "interface='org.freedesktop.portal.ScreenCast'"},
                       tmp_.path() / "bus.log");
  std::this_thread::sleep_for(500ms);
  ASSERT_NO_FATAL_FAILURE(record_a_session(events_.size()));
  std::this_thread::sleep_for(500ms);
  monitor.stop();
  const auto bus = slurp(tmp_.path() / "bus.log");
  const std::regex select(R"(member=SelectSources)");
  EXPECT_EQ(std::distance(std::sregex_iterator(bus.begin(), bus.end(), select), std::sregex_iterator()), 1) << bus;
  EXPECT_EQ(bus.find("restore_token"), std::string::npos) << bus;
  EXPECT_FALSE(grant().empty());
  stop();
}

// The wlroots portal runs its chooser inside SelectSources: while a user takes 25 s to choose
// the screen, the recorder answers everything else (a command, a new connection's first event)
// before the chooser has answered, and startSession is answered once the capture runs.
TEST_F(WaylandCaptureProgram, AScreenChooserThatTakes25sHoldsNothingElse) {
  const auto asked = tmp_.path() / "chooser-asked";
  const auto answered = tmp_.path() / "chooser-answered";
  auto backend = ovist_capture::testing::restart_portal_backend(
      "sh -c 'touch " + asked.string() + "; sleep 25; touch " + answered.string() + "; echo HEADLESS-1'", tmp_.path());
  show(kRed, true);
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  const int start = next_id();
  ws_->send(start, R"({"type":"startSession"})");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(asked) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(asked)) << process_->out();

  const auto asked_at = std::chrono::steady_clock::now();
  const auto settings = request(next_id(), R"({"type":"getSettings"})");
  EXPECT_TRUE(settings.is<api::ResponseResult::Ok>());
  RecordProperty("get_settings_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - asked_at).count()));
  EXPECT_FALSE(fs::exists(answered)) << "getSettings waited for the chooser";
  WsClient other(port_, token_);
  const auto first = api::ServerMessage::deserialize(other.read());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->get<api::ServerMessage::Event>()) << "a new connection's first message is an event";
  EXPECT_FALSE(fs::exists(answered)) << "the new connection waited for the chooser";

  // The start's own answer comes once the capture runs.
  std::optional<api::ResponseResult> reply;
  while (!reply) {
    auto message = next();
    ASSERT_TRUE(message) << process_->out();
    if (const auto* r = message->get<api::ServerMessage::Response>(); r && r->id == static_cast<std::uint32_t>(start))
      reply = r->result;
  }
  EXPECT_TRUE(reply->is<api::ResponseResult::Ok>()) << process_->out();
  EXPECT_TRUE(fs::exists(answered));
  ASSERT_TRUE(sealed(1, 0)) << process_->out();
  EXPECT_TRUE(log_lines({"did not answer"}).empty()) << process_->out();
  const auto left = colour_of(segment_files().front(), kLeft);
  ASSERT_TRUE(left);
  EXPECT_TRUE(red(*left)) << text(*left);
  expect_ok(next_id(), R"({"type":"stopSession"})");
  stop();
}

// A screen on which nothing moves (one window drawn once): the screen cast sends no frame while
// nothing changes, so the last one is sent again at the frame rate; a session of it records
// every second whole, and the capture is never taken for a dead stream.
TEST_F(WaylandCaptureProgram, AStillScreenIsRecordedWhole) {
  show(kGreen, true, true, "gst-launch-1.0", "1/1000");
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  const std::size_t from = events_.size();
  expect_ok(next_id(), R"({"type":"startSession"})");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(sealed(1, from)) << process_->out();
  // Three times the stall limit with nothing drawn.
  std::this_thread::sleep_for(12s - (std::chrono::steady_clock::now() - began));
  expect_ok(next_id(), R"({"type":"stopSession"})");
  ASSERT_TRUE(until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->state.template is<pl::EndedSession>();
  }, from));
  for (std::size_t i = from; i < events_.size(); ++i) {
    if (const auto* s = status_of(events_[i])) {
      EXPECT_FALSE(s->state.template is<st::RecorderStateKinds::Blocked>()) << process_->out();
    }
  }
  double recorded = 0;
  for (const auto& file : segment_files()) {
    const auto length = duration_of(file);
    ASSERT_TRUE(length) << file;
    recorded += *length;
    const auto middle = colour_of(file, kMiddle);
    ASSERT_TRUE(middle) << file;
    EXPECT_TRUE(green(*middle)) << file << ": " << text(*middle);
  }
  EXPECT_GT(recorded, 10.0) << process_->out();
  stop();
}

// The width and height of a file's first video stream, by ffprobe; none when it reads none.
std::optional<std::pair<int, int>> picture_size(const fs::path& file) {
  auto probe = run_command({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                            "-of", "csv=p=0", file.string()},
                           30s);
  int w = 0, h = 0;
  if (probe.status != 0 || std::sscanf(probe.out.c_str(), "%d,%d", &w, &h) != 2) return std::nullopt;
  return std::pair{w, h};
}

// The screen changes size under a session (a fullscreen window of one colour on it): what was
// recorded before is at the old size, what follows at the new one, each filling its frames; a
// clip cut across the change plays.
TEST_F(WaylandCaptureProgram, AScreenThatChangesSizeIsRecordedAtEachSize) {
  show(kBlue, true, true);
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  const std::size_t from = events_.size();
  expect_ok(next_id(), R"({"type":"startSession"})");
  ASSERT_TRUE(sealed(2, from)) << process_->out();
  ASSERT_EQ(run_command({"swaymsg", "output HEADLESS-1 resolution 1280x720"}).status, 0);
  const std::size_t resized = events_.size();
  ASSERT_TRUE(sealed(3, resized)) << process_->out();
  const auto clip = save(6);
  ASSERT_FALSE(clip.empty()) << process_->out();
  expect_ok(next_id(), R"({"type":"stopSession"})");
  ASSERT_TRUE(until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->state.template is<pl::EndedSession>();
  }));
  const auto files = segment_files();
  ASSERT_GE(files.size(), 5u);
  const std::string corners[] = {"crop=iw/8:ih/8:0:0", "crop=iw/8:ih/8:iw*7/8:ih*7/8"};
  for (const auto& [file, size] : {std::pair{files[1], std::pair{1920, 1080}}, std::pair{files.back(), std::pair{1280, 720}}}) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(picture_size(file), std::optional(size));
    for (const auto& corner : corners) {
      const auto c = colour_of(file, corner);
      ASSERT_TRUE(c);
      EXPECT_TRUE(blue(*c)) << corner << ": " << text(*c);
    }
  }
  const auto middle = colour_of(clip, kMiddle);
  ASSERT_TRUE(middle) << "the clip across the change does not play";
  EXPECT_TRUE(blue(*middle)) << text(*middle);
  EXPECT_TRUE(log_lines({"invalid video buffer"}).empty()) << process_->out();
  stop();
}

// A Wayland-native game's buffer (or a session of the screen) records through the portal; a clip
// is saved; then `program` (the portal's backend, or PipeWire) is killed. Within 6 s the status
// says the capture is lost through the screen cast, and the clip saved before plays whole; a
// second of it later, the save key still gives the seconds recorded before the loss.
class WaylandStreamDeath : public WaylandCaptureProgram {
 public:
  void stream_dies(const std::string& program, bool session = false) {
    ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
    const std::size_t from = events_.size();
    if (session) {
      show(kGreen, true, true);
      expect_ok(next_id(), R"({"type":"startSession"})");
    } else {
      show(kGreen, true, true, game_program());
    }
    ASSERT_TRUE(sealed(3, from)) << process_->out();
    const auto clip = save(2);
    ASSERT_FALSE(clip.empty()) << process_->out();
    const std::size_t before = events_.size();
    ASSERT_TRUE(ovist_capture::testing::kill_wayland_desktop_service(program)) << program;
    const auto killed = std::chrono::steady_clock::now();
    const auto lost = until(
        [](const auto& e) {
          const auto* s = status_of(e);
          if (!s) return false;
          const auto* blocked = s->state.template get<st::RecorderStateKinds::Blocked>();
          const auto* capture = blocked ? blocked->problem.template get<st::ProblemKinds::CaptureLost>() : nullptr;
          return capture && capture->detail.find("the screen cast ") != std::string::npos;
        },
        before);
    ASSERT_TRUE(lost) << process_->out();
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 6s) << process_->out();
    const auto middle = colour_of(clip, kMiddle);
    ASSERT_TRUE(middle) << "the clip saved before does not play";
    EXPECT_TRUE(green(*middle)) << text(*middle);

    std::this_thread::sleep_for(1s);
    const auto recorded = segment_files().size();
    const auto after = save(30);
    ASSERT_FALSE(after.empty()) << "no replay of the lost capture: " << process_->out();
    const auto length = duration_of(after);
    ASSERT_TRUE(length);
    const auto sealed_before = duration_of(segment_files().front());
    ASSERT_TRUE(sealed_before);
    const double expected = std::min(30.0, *sealed_before * static_cast<double>(recorded - 1));
    EXPECT_GT(*length, expected * 0.9) << recorded << " segments recorded; the replay holds " << *length << " s";
    const auto whole = colour_of(after, kMiddle);
    ASSERT_TRUE(whole) << "the replay of the lost capture does not play";
    EXPECT_TRUE(green(*whole)) << text(*whole);
    stop();
  }
};

TEST_F(WaylandStreamDeath, ThePortalsBackendKilled) { stream_dies("/usr/libexec/xdg-desktop-portal-wlr"); }

TEST_F(WaylandStreamDeath, PipeWireKilled) { stream_dies("/usr/bin/pipewire"); }

// A stream that died is no refusal: once the desktop's screen sharing is back, the next game
// start records again by itself, through the grant the first start kept.
TEST_F(WaylandStreamDeath, TheNextGameRecordsAfterTheStreamDied) {
  ASSERT_NO_FATAL_FAILURE(launch_capturing(session_env()));
  std::size_t from = events_.size();
  auto& game = show(kGreen, true, true, game_program());
  ASSERT_TRUE(sealed(2, from)) << process_->out();
  from = events_.size();
  ASSERT_TRUE(ovist_capture::testing::kill_wayland_desktop_service("/usr/libexec/xdg-desktop-portal-wlr"));
  ASSERT_TRUE(until(
      [](const auto& e) {
        const auto* s = status_of(e);
        return s && s->state.template is<st::RecorderStateKinds::Blocked>();
      },
      from))
      << process_->out();
  auto backend = ovist_capture::testing::restart_portal_backend("", tmp_.path());

  game.stop();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (log_lines({"game stopped"}).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(log_lines({"game stopped"}).empty()) << process_->out();
  // Two segments of a new session: the lost one's last segments may still be on their way.
  const auto first = segment_of(events_[*until([](const auto& e) { return segment_of(e) != nullptr; }, 0)])->session_id;
  from = events_.size();
  show(kGreen, true, true, game_program());
  std::size_t fresh = 0;
  for (auto at = from; fresh < 2; ++at) {
    const auto next = until([&](const auto& e) { return segment_of(e) && segment_of(e)->session_id != first; }, at);
    ASSERT_TRUE(next) << "the next game did not record: " << process_->out();
    at = *next;
    ++fresh;
  }
  EXPECT_EQ(log_lines({"a new game lifts the capture loss"}).size(), 1u) << process_->out();
  const auto clip = save(3);
  ASSERT_FALSE(clip.empty()) << process_->out();
  const auto middle = colour_of(clip, kMiddle);
  ASSERT_TRUE(middle);
  EXPECT_TRUE(green(*middle)) << text(*middle);
  stop();
}

TEST_F(WaylandStreamDeath, ThePortalsBackendKilledUnderASession) {
  stream_dies("/usr/libexec/xdg-desktop-portal-wlr", true);
}

}  // namespace
}  // namespace ovist_recorder::testing
