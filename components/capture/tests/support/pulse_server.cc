/*
 * Runs a private PulseAudio as a direct child, with its socket in the object's temporary folder.
 * The constructor spawns it with a changed copy of the environment and asks it for its info until
 * it answers. The pid carries the state: positive from the spawn until a failed start is reaped,
 * otherwise -1.
 */
#include "support/pulse_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "support/desktop.h"

extern char** environ;

namespace ovist_capture::testing {

PulseServer::PulseServer() {
  const std::string socket = (dir_.path() / "pulse.sock").string();
  std::vector<std::string> args{"pulseaudio", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "-n", "--log-target=stderr",
                                "--log-level=error", "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                                "-L", "module-null-sink sink_name=halvane_out sink_properties=device.description=Halvane-Test-Output"};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change or move before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // No session bus: with a display but no bus address, the server would share the one the
  // desktop's server started for the display and fail on its name there.
  std::vector<std::string> env_store{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_.path() / "no-bus").string()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env_store.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) return;
  pid_ = pid;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    // A successful info call shows the server answers clients, which the socket's existence alone
    // would not.
    if (run_command({"pactl", "-s", address(), "info"}, std::chrono::seconds(5)).status == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A server that never answered is killed and reaped here, so `running()` is false.
  signal(SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

PulseServer::~PulseServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::kill(pid_, SIGCONT);
  ::waitpid(pid_, nullptr, 0);
}

std::string PulseServer::address() const { return "unix:" + (dir_.path() / "pulse.sock").string(); }

void PulseServer::signal(int signal) {
  // With a pid of -1, kill would signal every process the user may reach.
  if (pid_ > 0) ::kill(pid_, signal);
}

}  // namespace ovist_capture::testing
