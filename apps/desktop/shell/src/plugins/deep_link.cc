// Links through Boost.URL's URI grammar; the registration as an entry file written beside its
// place and renamed in, then xdg-mime under a deadline.
#include "plugins/deep_link.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "autostart/autostart.h"
#include "process/spawn_attributes.h"
#include "protocol/json.h"
#include "protocol/text/ascii.h"

// Picks the application's link out of launch arguments, keeps the newest one for the pages to ask
// for, and makes a program the desktop's handler of the scheme. take checks the arguments through
// launch_link and stores the link under the lock, and handle reads it back through current.
// Registration stands apart from that: register_scheme puts the entry in place first and only then
// runs xdg-mime, which refers to it by name. Failures come back as text.
extern char** environ;

namespace ovist_desktop::plugins {

namespace fs = std::filesystem;
namespace json = ovist_protocol::json;

std::optional<std::string> launch_link(const std::vector<std::string>& args, std::string_view scheme) {
  if (args.size() != 2) return std::nullopt;
  const auto url = boost::urls::parse_uri(args[1]);
  if (!url) return std::nullopt;
  const std::string_view got = url->scheme();
  // Equal lengths keep the index below in range for both strings, and stop a scheme that merely
  // begins like ours from matching.
  if (got.size() != scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (ovist_protocol::text::ascii_lower(got[i]) != ovist_protocol::text::ascii_lower(scheme[i])) return std::nullopt;
  return args[1];
}

std::optional<std::string> DeepLinks::take(const std::vector<std::string>& args) {
  auto link = launch_link(args, scheme_);
  if (!link) return std::nullopt;
  {
    std::lock_guard guard(lock_);
    current_ = *link;
  }
  return json::to_json(std::vector<std::string>{*link});
}

// Hands out a copy, since take may replace the link from another thread as soon as the lock is
// released.
std::optional<std::string> DeepLinks::current() const {
  std::lock_guard guard(lock_);
  return current_;
}

void DeepLinks::handle(std::string_view name, const framework::Call&, framework::Reply reply) const {
  if (name != "get_current") return reply.fail(framework::not_found(name));
  const auto link = current();
  reply.ok(link ? json::to_json(std::vector<std::string>{*link}) : std::string("null"));
}

// A relative XDG_DATA_HOME is ignored and HOME is tried instead. With neither usable,
// `applications` stays empty, which register_scheme refuses before touching the disk.
Registration Registration::from_environment() {
  Registration r;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') r.applications = fs::path(data) / "applications";
  else if (const char* home = std::getenv("HOME"); home && *home) r.applications = fs::path(home) / ".local" / "share" / "applications";
  return r;
}

namespace {

// The program bare when nothing in it needs quoting: xdg-open's own launcher splits Exec at
// spaces and reads no quotes.
std::string exec_program(const std::string& p) {
  // One character outside the plain set sends the whole path to exec_argument: a path with a space
  // goes there, /opt/app/bin stays bare. strchr also finds the terminating NUL, so the path must
  // hold none; register_scheme checks that first.
  for (char c : p) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("/._+-@,:=", c);
    if (!plain) return autostart::exec_argument(p);
  }
  return p;
}

// Runs the tool with its streams on /dev/null and polls for its end, so that a tool that hangs
// cannot hold the caller past the limit. Only an exit with status 0 counts as success.
std::expected<void, std::string> run_with_deadline(const fs::path& tool, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  std::vector<std::string> store{tool.string()};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `store`, so `store` must not change or go away before the
  // spawn.
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Keeps the child from inheriting whatever else the shell has open, from descriptor 3 up.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  const process::SpawnAttributes attr;
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &actions, attr.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err == ENOENT) return std::unexpected(fmt::format("{} isn't installed (xdg-utils)", tool.string()));
  if (err != 0) return std::unexpected(fmt::format("couldn't start {}: {}", tool.string(), std::strerror(err)));
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child still runs, which leads on to the deadline check and a 10
    // ms sleep. An interrupted wait is simply tried again.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::unexpected(fmt::format("couldn't wait for {}: {}", tool.string(), std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay behind as a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(fmt::format("{} didn't finish within {} ms", tool.string(), limit.count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(fmt::format("{} ended with status {}", tool.string(), WEXITSTATUS(status)));
  return std::unexpected(fmt::format("{} ended by signal {}", tool.string(), WTERMSIG(status)));
}

}  // namespace

std::expected<void, std::string> register_scheme(const Registration& r, const fs::path& program, std::string_view scheme) {
  const std::string p = program.string();
  if (r.applications.empty()) return std::unexpected(std::string("no folder for the menu entry: neither XDG_DATA_HOME nor HOME is set"));
  // Checked before anything is created, so a refused path leaves no folder or file behind.
  if (p.empty() || p.find('"') != std::string::npos || p.find('\0') != std::string::npos)
    return std::unexpected(std::string("app_path must be nonempty and contain no embedded quotes or NUL characters"));
  std::error_code ec;
  fs::create_directories(r.applications, ec);
  if (ec) return std::unexpected(fmt::format("couldn't make {}: {}", r.applications.string(), ec.message()));
  // The temporary file lies in the same folder as the target, so the rename stays within one file
  // system and a reader sees the old entry or the whole new one.
  const fs::path target = r.applications / r.entry, temp = r.applications / ("." + r.entry + ".new");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "[Desktop Entry]\nType=Application\nName=Halvane (development build)\nExec=" << exec_program(p)
        << " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/" << scheme << ";\n";
    // Buffered text may fail only when it is written out, so the flush comes before the check. The
    // block's end then closes the file ahead of the rename.
    out.flush();
    if (!out) return std::unexpected(fmt::format("couldn't write {}: {}", temp.string(), std::strerror(errno)));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    // Copied first, because the remove below overwrites `ec`.
    const std::string why = ec.message();
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("couldn't write {}: {}", target.string(), why));
  }
  // The entry has to be in its folder by now, as xdg-mime is given its name and no path. When this
  // step fails, the entry stays where it is.
  return run_with_deadline(r.xdg_mime, {"default", r.entry, fmt::format("x-scheme-handler/{}", scheme)}, r.limit);
}

}  // namespace ovist_desktop::plugins
