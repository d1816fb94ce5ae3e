/*
 * Starts the private desktop a portal test runs against and takes it down again: each helper is a
 * forked child whose owner object ends it. The constructor builds in dependency order, first the
 * bus, then on request PipeWire, its session manager and a test pattern, waiting for each socket
 * or node before the next step relies on it. The fake portal is started separately, told the
 * current node, and read line by line through a pipe. Teardown runs in reverse. The functions at
 * the end work on an already running Wayland desktop instead, whose processes they find through
 * /proc.
 */
#include "support/portal_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <stdexcept>
#include <thread>

#include "support/desktop.h"
#include "support/pinned_signal.h"

namespace ovist_capture::testing {

namespace {

using namespace std::chrono_literals;

// The parent gets the pid at once and learns nothing of a failed exec, which shows only as exit
// status 127 or a missing socket or line later. Both output streams go to `out_fd`, so a child on
// a pipe mixes its error messages into what `read_line` returns.
pid_t spawn_with(const std::vector<std::string>& argv, int out_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // A case that dies leaves no daemon behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int devnull = ::open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    // This comes after the dup2 calls because `out_fd` itself usually lies in this range. It keeps
    // the test's other descriptors, such as sockets opened without close-on-exec, from staying
    // open in a daemon.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and the stdio buffers copied from the test process, which
    // would otherwise run or be written twice.
    _exit(127);
  }
  return pid;
}

// `argv` run with PipeWire's runtime folder pointing at `dir`.
std::vector<std::string> in_pipewire(const std::filesystem::path& dir, std::vector<std::string> argv) {
  // env replaces itself with the program it is given, so the pid stays that of the daemon and
  // signals reach it directly.
  std::vector<std::string> out{"env", "PIPEWIRE_RUNTIME_DIR=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string()};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  // The close-on-exec flag stays on this descriptor only; the copies dup2 makes in the child lose
  // it and survive the exec. O_APPEND keeps what an earlier process wrote to the same log.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = spawn_with(argv, fd);
  close(fd);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = spawn_with(argv, out[1]);
  // With the parent's write end closed, the child's exit shows up as end of file in `read_line`.
  close(out[1]);
  out_ = out[0];
}

ChildProcess::~ChildProcess() {
  stop();
  if (out_ >= 0) close(out_);
}

// Asks with SIGTERM, polls for 100 x 20 ms = 2 s, then uses SIGKILL and reaps. Setting `pid_` to
// -1 makes a second call, such as the destructor's after an explicit stop, do nothing, so a pid
// reused by the system is never signalled.
void ChildProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Reads one byte at a time so that nothing beyond the newline is taken from the pipe. A blank
// line, a timeout and the child's end all give an empty string. Waiting goes in slices of 50 ms,
// so a call can outlast its limit by about that much.
std::string ChildProcess::read_line(std::chrono::milliseconds limit) {
  // A line the limit cut short is kept for the next call, which goes on with it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c = 0;
    if (read(out_, &c, 1) != 1) break;
    if (c == '\n') return std::exchange(partial_, {});
    partial_ += c;
  }
  return {};
}

PortalDesktop::PortalDesktop(bool with_pipewire) {
  if (dir_.path().empty()) throw std::runtime_error("no temporary folder");
  // No X display and no Wayland session unless the case asks for one.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  // A session bus of the case's own. Its configuration names no service folder but an empty one
  // of the case: with the system's folders it would start an installed xdg-desktop-portal as soon
  // as anything asked for the portal's name, before the fake one owns it.
  const auto socket = dir_ / "bus";
  const auto services = dir_ / "services";
  std::filesystem::create_directory(services);
  const auto config = dir_ / "bus.conf";
  {
    // The inner scope closes the stream, and so writes the file out, before dbus-daemon reads it.
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
        << socket.string() << "</listen>\n  <auth>EXTERNAL</auth>\n  <servicedir>" << services.string()
        << "</servicedir>\n  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    if (!out) throw std::runtime_error("cannot write the private bus's configuration");
  }
  // With --nofork the daemon stays the direct child, which is what lets `stop` signal and reap it.
  services_.push_back(std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
      dir_ / "dbus.log"));
  // 250 x 20 ms gives the daemon 5 s to create its socket.
  for (int i = 0; i < 250 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(20ms);
  if (!std::filesystem::exists(socket)) throw std::runtime_error("the private session bus did not start");
  bus_address_ = "unix:path=" + socket.string();
  // This is process-wide: children started from here on, the fake portal among them, inherit the
  // address.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  if (!with_pipewire) return;

  const auto pw = dir_ / "pw";
  std::filesystem::create_directory(pw);
  std::filesystem::permissions(pw, std::filesystem::perms::owner_all);
  pipewire_socket_ = pw / "pipewire-0";
  services_.push_back(std::make_unique<ChildProcess>(in_pipewire(pw, {"pipewire"}), dir_ / "pipewire.log"));
  // The plain pointer stays valid while `services_` grows, since the vector moves its unique_ptrs
  // and not the processes they own.
  pipewire_ = services_.back().get();
  for (int i = 0; i < 250 && !std::filesystem::exists(pipewire_socket_); ++i) std::this_thread::sleep_for(20ms);
  if (!std::filesystem::exists(pipewire_socket_)) throw std::runtime_error("pipewire did not start");
  services_.push_back(std::make_unique<ChildProcess>(in_pipewire(pw, {"wireplumber"}), dir_ / "wireplumber.log"));
  start_stream();
}

// Each producer gets a node name with a new number, so a node left over from an earlier one is not
// taken for the new one.
void PortalDesktop::start_stream() {
  const auto pw = dir_ / "pw";
  const std::string name = "halvane-portal-test-" + std::to_string(++streams_);
  services_.push_back(std::make_unique<ChildProcess>(
      in_pipewire(pw, {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=ball", "!",
                       "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1", "!", "pipewiresink",
                       "mode=provide", "stream-properties=props,media.class=Video/Source,node.name=" + name}),
      dir_ / ("video-" + std::to_string(streams_) + ".log")));
  stream_ = services_.back().get();
  // The node's id, as a portal would give it.
  node_ = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (node_ == 0 && std::chrono::steady_clock::now() < deadline) {
    auto listed = run_command(in_pipewire(pw, {"pw-cli", "ls", "Node"}), 5s);
    std::istringstream in(listed.out);
    std::uint32_t id = 0;
    // A node's header line comes before its properties, so the last id seen belongs to the name
    // that matches. From "id 42, type PipeWire:Interface:Node/3" strtoul starts after "id " and
    // stops at the comma, giving 42. The closing quote in the name search keeps test-1 from
    // matching test-10.
    for (std::string line; std::getline(in, line);) {
      if (auto at = line.find("id "); at != std::string::npos && line.find("type PipeWire:Interface:Node") != std::string::npos)
        id = std::uint32_t(std::strtoul(line.c_str() + at + 3, nullptr, 10));
      if (line.find("node.name = \"" + name + "\"") != std::string::npos) node_ = id;
    }
    if (node_ == 0) std::this_thread::sleep_for(100ms);
  }
  if (node_ == 0) throw std::runtime_error("the test pattern node did not appear in PipeWire");
}

// A portal already running keeps the node id from its command line; only one started afterwards
// offers the new node.
void PortalDesktop::renew_stream() {
  stop_stream();
  start_stream();
}

void PortalDesktop::stop_stream() {
  if (stream_) stream_->stop();
}

void PortalDesktop::stop_pipewire() {
  if (pipewire_) pipewire_->stop();
}

PortalDesktop::~PortalDesktop() {
  portal_.reset();
  // The stream's owner first, the daemon and the bus last.
  while (!services_.empty()) services_.pop_back();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void PortalDesktop::start_portal(std::vector<std::string> args) {
  // The old portal must be gone first, since the bus lets only one connection own the portal's
  // name.
  portal_.reset();
  std::vector<std::string> argv{(test_binary_dir() / "capture_fake_portal").string()};
  // Without PipeWire no node is passed, and the portal then hands out one end of a socketpair. The
  // case's own arguments come last, so a repeated option such as --size overrides the value given
  // here.
  if (node_ != 0) {
    argv.insert(argv.end(), {"--node", std::to_string(node_), "--size", "320x240", "--pipewire",
                             pipewire_socket_.string()});
  }
  argv.insert(argv.end(), args.begin(), args.end());
  portal_ = std::make_unique<ChildProcess>(argv);
  // The portal prints "ready" once it owns its name, so callers may use the bus as soon as this
  // returns.
  if (portal_->read_line(10s) != "ready") throw std::runtime_error("the fake portal did not start");
}

void PortalDesktop::stop_portal() { portal_.reset(); }

void PortalDesktop::end_cast() {
  // Returns without waiting for the close; the portal prints "Closed" when it acts, and ignores
  // the signal while no started session is open.
  if (portal_) ::kill(portal_->pid(), SIGUSR1);
}

std::string PortalDesktop::portal_line(std::chrono::milliseconds limit) {
  return portal_ ? portal_->read_line(limit) : std::string();
}

std::vector<std::string> PortalDesktop::portal_lines(std::chrono::milliseconds span) {
  std::vector<std::string> out;
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // A remainder under 1 ms rounds down to 0, and with a limit of 0 `read_line` would return
    // without looking at the pipe.
    auto line = portal_line(std::max(left, std::chrono::milliseconds(1)));
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

namespace {

// Whether process `pid` runs `program` and carries this desktop's mark.
bool of_this_desktop(pid_t pid, const std::string& program, const std::string& wanted) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  // The link can't be read for a zombie or for another user's process, and both count as no match.
  // It holds the resolved path, so `program` must not be a symlink.
  const auto exe = std::filesystem::read_symlink(proc / "exe", ec);
  if (ec || exe != program) return false;
  std::ifstream environ(proc / "environ", std::ios::binary);
  std::string variable;
  while (std::getline(environ, variable, '\0'))
    if (variable == wanted) return true;
  return false;
}

std::string desktop_mark() {
  const char* mark = std::getenv("HALVANE_WAYLAND_MARK");
  return mark ? std::string("HALVANE_WAYLAND_MARK=") + mark : std::string();
}

}  // namespace

std::vector<pid_t> wayland_desktop_processes(const std::string& program) {
  std::vector<pid_t> out;
  const std::string wanted = desktop_mark();
  // Without a mark nothing is listed, so outside such a desktop nothing can be killed.
  if (wanted.empty()) return out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes; stoi would throw on one like "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (of_this_desktop(pid_t(std::stoi(name)), program, wanted)) out.push_back(pid_t(std::stoi(name)));
  }
  return out;
}

bool kill_wayland_desktop_service(const std::string& program) {
  const auto pids = wayland_desktop_processes(program);
  if (pids.empty()) return false;
  // Not children of this process: each is judged again once pinned, since one that ended since the
  // listing may have left its pid to any program of the machine.
  const std::string wanted = desktop_mark();
  for (pid_t pid : pids)
    ovist_runtime::testing::signal_pinned(pid, SIGKILL, [&](pid_t p) { return of_this_desktop(p, program, wanted); });
  // A killed child of the desktop's script stays a zombie, without an executable, until it ends.
  for (int i = 0; i < 250; ++i) {
    if (wayland_desktop_processes(program).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::unique_ptr<ChildProcess> restart_portal_backend(const std::string& chooser, const std::filesystem::path& dir) {
  const char* logs = std::getenv("HALVANE_WAYLAND_LOGS");
  if (!logs) throw std::runtime_error("not on scripts/with-wayland-desktop");
  const std::string backend = "/usr/libexec/xdg-desktop-portal-wlr";
  // The list is checked first because the kill also returns false when nothing ran, which is no
  // error here.
  if (!wayland_desktop_processes(backend).empty() && !kill_wayland_desktop_service(backend))
    throw std::runtime_error("the portal's backend did not end");
  const auto config = dir / "xdpw.conf";
  {
    std::ofstream out(config);
    if (chooser.empty())
      out << "[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\nmax_fps=30\n";
    else
      out << "[screencast]\nchooser_type=simple\nchooser_cmd=" << chooser << "\nmax_fps=30\n";
    if (!out) throw std::runtime_error("cannot write the backend's configuration");
  }
  // Setting LD_PRELOAD through env leaves the test process's own environment alone.
  auto child = std::make_unique<ChildProcess>(
      std::vector<std::string>{"env", std::string("LD_PRELOAD=") + logs + "/portal-shm-preload.so", backend, "-c",
                               config.string(), "-l", "INFO"},
      dir / "xdpw.log");
  // The pauses add up to 10 s, and the time the calls take comes on top. On the throw below,
  // `child` goes out of scope and ends the backend.
  for (int i = 0; i < 100; ++i) {
    if (run_command({"gdbus", "introspect", "--session", "--dest", "org.freedesktop.impl.portal.desktop.wlr",
                     "--object-path", "/org/freedesktop/portal/desktop"},
                    5s)
            .status == 0)
      return child;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("the restarted portal backend does not answer on the bus");
}

}  // namespace ovist_capture::testing
