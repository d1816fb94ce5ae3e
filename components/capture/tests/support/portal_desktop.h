// A desktop for the portal tests: a private session bus that becomes the process's session bus,
// DISPLAY unset, the fake screen cast portal, and on request a private PipeWire
// daemon (with its session manager) sharing a 320x240 test pattern as a video node. The test
// process reaches PipeWire only through the remote the portal hands out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ovist_capture::testing {

// How long a capture through the stand-in desktop waits for its stream's first picture. The
// picture crosses the private PipeWire and the whole capture graph first: a desktop's 20 s, but
// under the sanitizers, with one and a half tests a core, the same work takes several times as
// long (a first picture came after 20 s there), so those trees give it six times as long, still
// short of the 150 s a whole capture start is given.
// Once pictures flow, how long a test waits for what they bring (segments sealed, a failure),
// and how late past its own limit the stall watch may be seen to fire, by the same measure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kStandInFirstFrameLimit{120};
inline constexpr std::chrono::seconds kStandInWait{120};
inline constexpr std::chrono::seconds kStandInLateness{16};
#else
inline constexpr std::chrono::seconds kStandInFirstFrameLimit{20};
inline constexpr std::chrono::seconds kStandInWait{30};
inline constexpr std::chrono::seconds kStandInLateness{2};
#endif

// A child process, killed and reaped with the object; its output goes to `log` or a pipe.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
  // With its standard output on a pipe for `read_line`.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // One line of its output within `limit`; empty when none came.
  std::string read_line(std::chrono::milliseconds limit);
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;  // the start of a line not yet read whole
};

class PortalDesktop {
 public:
  // Starts the bus (and PipeWire with its node when asked); unsets DISPLAY, WAYLAND_DISPLAY and
  // XDG_SESSION_TYPE.
  explicit PortalDesktop(bool with_pipewire = false);
  ~PortalDesktop();

  // Starts the fake portal with `args` (see tests/tools/fake_portal.cc) and waits until it owns
  // its name. A running one is stopped first.
  void start_portal(std::vector<std::string> args = {});
  void stop_portal();
  // The desktop stops sharing: the running portal closes the session it started, with its
  // Closed signal.
  void end_cast();
  // The next call the portal reported, within `limit`; empty when none came.
  std::string portal_line(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Every call it reports within `span`.
  std::vector<std::string> portal_lines(std::chrono::milliseconds span);

  // Ends the test pattern's producer, as a portal's backend going away ends its stream; or the
  // PipeWire daemon itself. Needs the desktop made with PipeWire.
  void stop_stream();
  void stop_pipewire();
  // A new test pattern's producer in place of the old one, as a desktop's portal gives each cast
  // a stream of its own; the portal started next shares it. A stream whose consumer went away
  // does not always serve the next one here.
  void renew_stream();

  std::uint32_t node_id() const { return node_; }
  const std::filesystem::path& pipewire_socket() const { return pipewire_socket_; }
  std::string bus_address() const { return bus_address_; }

 private:
  ovist_runtime::testing::TempDir dir_;
  std::string bus_address_;
  std::filesystem::path pipewire_socket_;
  std::uint32_t node_ = 0;
  std::vector<std::unique_ptr<ChildProcess>> services_;
  ChildProcess* pipewire_ = nullptr;
  ChildProcess* stream_ = nullptr;
  int streams_ = 0;
  std::unique_ptr<ChildProcess> portal_;

  void start_stream();
};

// On scripts/with-wayland-desktop: the processes of the desktop's services that run `program`
// (its path, e.g. "/usr/bin/pipewire"), found by the desktop's marker in their environment.
std::vector<pid_t> wayland_desktop_processes(const std::string& program);
// Kills them at once (SIGKILL, as a crash ends them) and waits up to 5 s until they are gone;
// false when none ran or one outlived the wait.
bool kill_wayland_desktop_service(const std::string& program);
// Stops the desktop's screen cast backend (xdg-desktop-portal-wlr) where it runs and starts it
// again, with the same preload, asking `chooser` (a shell command that prints the output's name)
// which output to share, as a desktop with a chooser does; with an empty `chooser` it shares
// HEADLESS-1 without asking, as the desktop's own does. The new backend is the case's child; it
// waits until it answers on the bus (throws when it doesn't within 10 s).
std::unique_ptr<ChildProcess> restart_portal_backend(const std::string& chooser, const std::filesystem::path& dir);

}  // namespace ovist_capture::testing
