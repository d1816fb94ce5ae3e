// The data directory the shell shares with the recorder, and the two files the recorder writes
// there that tell the web interface how to reach it: `token` and `daemon.json`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/json.h"

namespace ovist_desktop::recorder {

namespace json = ovist_protocol::json;

enum class BuildKind { release, development };

inline constexpr std::uint16_t kReleasePort = 47820;
inline constexpr std::uint16_t kDevelopmentPort = 47830;
inline std::uint16_t fallback_port(BuildKind k) { return k == BuildKind::release ? kReleasePort : kDevelopmentPort; }

// The shell's reading of daemon.json: only `port`; every other member is ignored.
struct DaemonFile {
  std::uint16_t port = 0;
  static constexpr std::string_view kJsonName = "DaemonFile";
  static constexpr auto fields() { return json::fields(json::field("port", &DaemonFile::port)); }
};

// A missing, unreadable or damaged daemon.json is no file. Both files are read as the recorder
// reads them (files::read_private_file): a link, FIFO or device at the name, a file of another
// user or one past its cap is refused at once, never waited on or read whole.
std::optional<DaemonFile> read_daemon_file(const std::filesystem::path& data_dir);

struct DaemonConnection {
  std::string url;
  std::string token;
  bool running = false;
  std::string logs_dir;  // the `logs` folder of the data directory, where the recorder's log lies
  std::uint16_t port = 0;  // the port `url` names (not part of the reply)
  // The recorder's process where the supervisor started it (null otherwise): the page names it
  // when the recorder stops answering.
  std::optional<std::int64_t> pid;
  static constexpr std::string_view kJsonName = "DaemonConnection";
  static constexpr auto fields() {
    return json::fields(json::field("url", &DaemonConnection::url), json::field("token", &DaemonConnection::token),
                        json::field("running", &DaemonConnection::running), json::field("logsDir", &DaemonConnection::logs_dir),
                        json::field("pid", &DaemonConnection::pid));
  }

  // "couldn't read {}: {}" (unreadable, refused, or not UTF-8) or "{} is empty" for the token; a bad
  // daemon.json gives running false and the fallback port.
  static std::expected<DaemonConnection, std::string> read(const std::filesystem::path& data_dir, std::uint16_t fallback_port);
};

// Where the user's data lives: $OVIST_DATA_DIR as it stands; else "Halvane" (development:
// "Halvane Dev") in $XDG_DATA_HOME or ~/.local/share, carrying over the folder "Ovist" of
// earlier builds there in a release build. None without any of those variables.
std::optional<std::filesystem::path> resolve_data_dir(BuildKind kind);

// The system's text for an errno value.
std::string system_error(int err);

}  // namespace ovist_desktop::recorder
