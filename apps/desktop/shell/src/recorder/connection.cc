// Reading the connection files and resolving the data directory.
#include "recorder/connection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "migrate/migrate.h"
#include "protocol/text/utf8.h"
#include "runtime/files/private_file.h"

namespace ovist_desktop::recorder {

namespace fs = std::filesystem;

std::string system_error(int err) { return std::strerror(err); }

namespace {

namespace files = ovist_runtime::files;

// The recorder's files are read as it reads them: regular files of ours, never waited on (a
// FIFO at the name is refused at once), never past their size cap.
std::expected<std::string, std::string> read_private(const fs::path& p, const files::PrivateFileRules& rules) {
  files::PosixFileOps ops;
  auto bytes = files::read_private_file(ops, p, rules);
  if (!bytes) return std::unexpected(std::move(bytes.error().message));
  return std::move(*bytes);
}

}  // namespace

std::optional<DaemonFile> read_daemon_file(const fs::path& data_dir) {
  auto text = read_private(data_dir / "daemon.json", files::kRuntimeFileRules);
  if (!text) return std::nullopt;
  auto file = json::from_json<DaemonFile>(*text);
  if (!file) return std::nullopt;
  return *file;
}

std::expected<DaemonConnection, std::string> DaemonConnection::read(const fs::path& data_dir, std::uint16_t fallback) {
  const fs::path token_path = data_dir / "token";
  auto text = read_private(token_path, files::kTokenFileRules);
  if (!text) return std::unexpected(fmt::format("couldn't read {}: {}", token_path.string(), text.error()));
  // The recorder refuses a token file that isn't UTF-8; a token patched up here would only be
  // refused by it in turn.
  if (!ovist_protocol::text::valid_utf8(*text))
    return std::unexpected(fmt::format("couldn't read {}: stream did not contain valid UTF-8", token_path.string()));
  const auto token = ovist_protocol::text::trim_white_space(*text);
  if (token.empty()) return std::unexpected(fmt::format("{} is empty", token_path.string()));
  const auto file = read_daemon_file(data_dir);
  const std::uint16_t port = file ? file->port : fallback;
  return DaemonConnection{fmt::format("ws://127.0.0.1:{}", port), std::string(token), file.has_value(), (data_dir / "logs").string(), port, std::nullopt};
}

std::optional<fs::path> resolve_data_dir(BuildKind kind) {
  if (const char* explicit_dir = std::getenv("OVIST_DATA_DIR")) return fs::path(explicit_dir);
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = fs::path(home) / ".local" / "share";
  else return std::nullopt;
  const fs::path fresh = base / (kind == BuildKind::release ? "Halvane" : "Halvane Dev");
  if (kind == BuildKind::development) return fresh;
  const fs::path old = base / "Ovist";
  if (migrate::has_data(old)) return migrate::migrate_data_dir(fresh, old, std::chrono::seconds(10));
  return fresh;
}

}  // namespace ovist_desktop::recorder
