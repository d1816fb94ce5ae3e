// The configuration of one daemon run, built from the data directory with its defaults and
// then adjusted by the run command's options.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/config/limits.h"
#include "recorder/env_lookup.h"
#include "recorder/net/socket_address.h"

namespace ovist_recorder::config {

using Duration = std::chrono::nanoseconds;

// Where the local API listens unless --port says otherwise, and the port `token` shows when no
// recorder runs.
inline constexpr std::uint16_t kDefaultPort = 47820;

// What the defaults take from the machine, looked up once by `from_system`.
struct HostFacts {
  EnvLookup env;
  // The user's Videos folder, when it can be determined.
  std::optional<std::filesystem::path> videos_dir;
  // The operating system's host name, when it can be read.
  std::optional<std::string> host_name;

  // Videos from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), else ~/Videos;
  // the host name from gethostname.
  static HostFacts from_system(EnvLookup env);
};

// XDG_VIDEOS_DIR of a user-dirs.dirs text ("$HOME/Videos" or an absolute path, in double quotes),
// with $HOME expanded; nothing when the entry is absent or not absolute.
std::optional<std::filesystem::path> videos_dir_from_user_dirs(std::string_view user_dirs,
                                                               const std::filesystem::path& home);

// COMPUTERNAME, then HOSTNAME, then the host name, each trimmed of white space; the first that
// is valid UTF-8 and not empty.
std::optional<std::string> device_name(const EnvLookup& env, const std::optional<std::string>& host_name);

struct DaemonConfig {
  std::filesystem::path data_dir;
  // The library folder written into default settings when none are stored.
  std::filesystem::path library_dir;
  // Waits before each attempt to read a finished match's round statistics.
  std::vector<Duration> round_stats_delays;
  // The computer name reported in the recorder status.
  std::optional<std::string> device_name;
  std::optional<std::filesystem::path> packs_dir;
  // Where the Counter-Strike 2 game-state file goes instead of the game's own folder.
  std::optional<std::filesystem::path> cs2_cfg_dir;
  Duration deleted_clip_retention{};
  Duration trash_grace{};
  Duration tick{};
  // How long making room waits for a file or folder removal it handed to the blocking pool;
  // one that runs longer (a disk that hangs) no longer holds it back.
  Duration removal_deadline{};
  // How long the maintenance pass waits for a volume's probe or free space; a volume that does
  // not answer in time counts as not connected for that pass.
  Duration volume_deadline{};
  Duration game_poll_interval{};
  Duration fullscreen_dwell{};
  Duration presence_interval{};
  Duration installed_list_wait{};
  Duration cloud_duration{};
  // How long a playback waits for the viewer: for its direct channel, and for a relay request.
  Duration direct_wait{};
  // How long a screen cast's stream may take to send its first picture.
  Duration screen_cast_first_frame{};
  net::SocketAddress listen;
  // The default port is the one every user's recorder asks for first: when anything else holds
  // it (a second person's recorder, any program's listener or bound socket, a connection that
  // drew it from the ephemeral range), listen on a free port of the same address instead;
  // daemon.json names the port. A port asked for by --port is kept or refused.
  bool move_off_foreign_port = true;
  // Free space maintenance keeps on the recording disk.
  std::uint64_t min_free_bytes = 0;
  // Clip jobs running at once.
  std::size_t job_permits = 0;
  bool hotkeys = true;
  // Request head time and size, keep-alive idle time, how long a reply may go untaken,
  // connections held at once, and bytes waiting for a WebSocket client that does not read.
  ServerLimits api_limits;

  // The configuration with every default; never fails.
  static DaemonConfig create(std::filesystem::path data_dir, const HostFacts& host);

  // The run command's --port.
  void set_listen_port(std::uint16_t port) {
    net::set_port(listen, port);
    move_off_foreign_port = port == kDefaultPort;
  }
};

}  // namespace ovist_recorder::config
