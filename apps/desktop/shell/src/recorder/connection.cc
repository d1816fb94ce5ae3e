// Reading the connection files and resolving the data directory.
#include "recorder/connection.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "migrate/migrate.h"
#include "protocol/text/utf8.h"

namespace ovist_desktop::recorder {

namespace fs = std::filesystem;

std::string system_error(int err) { return std::strerror(err); }

namespace {

std::expected<std::string, std::string> read_whole(const fs::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return std::unexpected(system_error(errno));
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool bad = std::ferror(f);
  const int err = errno;
  std::fclose(f);
  if (bad) return std::unexpected(system_error(err));
  return out;
}

}  // namespace

std::optional<DaemonFile> read_daemon_file(const fs::path& data_dir) {
  auto text = read_whole(data_dir / "daemon.json");
  if (!text) return std::nullopt;
  auto file = json::from_json<DaemonFile>(*text);
  if (!file) return std::nullopt;
  return *file;
}

std::expected<DaemonConnection, std::string> DaemonConnection::read(const fs::path& data_dir, std::uint16_t fallback) {
  const fs::path token_path = data_dir / "token";
  auto text = read_whole(token_path);
  if (!text) return std::unexpected(fmt::format("couldn't read {}: {}", token_path.string(), text.error()));
  const std::string decoded = ovist_protocol::text::lossy_utf8(*text);
  const auto token = ovist_protocol::text::trim_white_space(decoded);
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
