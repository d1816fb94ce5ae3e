// Defaults of the daemon configuration and the host facts they come from.
#include "recorder/config/daemon_config.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <sstream>

#include "protocol/text/utf8.h"
#include "runtime/files/read_file.h"
#include "runtime/log.h"

namespace ovist_recorder::config {
namespace {

namespace files = ovist_runtime::files;

using std::chrono::seconds;

constexpr const char* kProductFolder = "Halvane";

std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::string> trimmed_name(const std::optional<std::string>& raw) {
  if (!raw || !ovist_protocol::text::valid_utf8(*raw)) return std::nullopt;
  const auto trimmed = ovist_protocol::text::trim_white_space(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> system_host_name() {
  std::array<char, HOST_NAME_MAX + 1> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  return std::string(buf.data());
}

}  // namespace

std::optional<std::filesystem::path> videos_dir_from_user_dirs(std::string_view user_dirs,
                                                               const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(user_dirs)};
  for (std::string line; std::getline(lines, line);) {
    const std::string_view key = "XDG_VIDEOS_DIR=\"";
    if (!line.starts_with(key)) continue;
    const auto close = line.find('"', key.size());
    if (close == std::string::npos) continue;
    std::string value = line.substr(key.size(), close - key.size());
    if (value.starts_with("$HOME")) {
      const std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      value = home.string() + rest;
    }
    std::filesystem::path path(value);
    found = path.is_absolute() ? std::optional(path.lexically_normal()) : std::nullopt;
  }
  return found;
}

HostFacts HostFacts::from_system(EnvLookup env) {
  HostFacts facts{.env = std::move(env), .videos_dir = std::nullopt, .host_name = system_host_name()};
  const auto home = absolute_var(facts.env, "HOME");
  if (!home) return facts;
  auto config_home = absolute_var(facts.env, "XDG_CONFIG_HOME").value_or(*home / ".config");
  // The user's file, perhaps a link they keep; one that isn't a readable regular file of at most
  // 64 KiB says nothing, as a missing one, and is named in the log.
  const auto user_dirs = config_home / "user-dirs.dirs";
  if (auto text = files::read_regular_file(user_dirs, {.max_bytes = 64 * 1024, .follow_link = true})) {
    facts.videos_dir = videos_dir_from_user_dirs(*text, *home);
  } else if (text.error().kind != files::IoError::Kind::not_found) {
    OVIST_LOG_WARN("ovist_recorder::config", "cannot read the user folders file; the Videos folder defaults to ~/Videos",
                   {"path", user_dirs.string()}, {"err", text.error().message});
  }
  if (!facts.videos_dir) facts.videos_dir = *home / "Videos";
  return facts;
}

std::optional<std::string> device_name(const EnvLookup& env, const std::optional<std::string>& host_name) {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"})
    if (auto found = trimmed_name(env(name))) return found;
  return trimmed_name(host_name);
}

DaemonConfig DaemonConfig::create(std::filesystem::path data_dir, const HostFacts& host) {
  DaemonConfig c;
  // The library folder is stored as text in the first settings: a Videos folder whose name is not
  // text is passed over rather than stored with replacement characters.
  const bool videos_text = host.videos_dir && ovist_protocol::text::valid_utf8(host.videos_dir->native());
  c.library_dir = videos_text ? *host.videos_dir / kProductFolder : data_dir / "Library";
  c.data_dir = std::move(data_dir);
  c.round_stats_delays = {seconds(15), seconds(45), seconds(120), seconds(300), seconds(600)};
  c.device_name = config::device_name(host.env, host.host_name);
  c.deleted_clip_retention = seconds(30 * 24 * 3600);
  c.trash_grace = seconds(600);
  c.tick = seconds(5);
  c.removal_deadline = seconds(60);
  c.volume_deadline = seconds(2);
  c.game_poll_interval = seconds(2);
  c.fullscreen_dwell = seconds(5);
  c.presence_interval = seconds(1);
  c.installed_list_wait = seconds(8);
  c.cloud_duration = seconds(30);
  c.direct_wait = seconds(30);
  c.screen_cast_first_frame = seconds(20);
  c.listen = net::Ipv4SocketAddress{.address = {127, 0, 0, 1}, .port = kDefaultPort};
  c.min_free_bytes = 2'147'483'648ull;
  c.job_permits = 2;
  c.hotkeys = true;
  return c;
}

}  // namespace ovist_recorder::config
