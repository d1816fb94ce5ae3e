// Steam's library list, CS2's app manifest and the integration file.
#include "events/sources/cs2/steam.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "protocol/text/utf8.h"

namespace ovist_events::sources::cs2 {
namespace fs = std::filesystem;
namespace {

// Steam's own files are small; anything larger is not one.
constexpr std::uintmax_t kMaxFile = 4u << 20;

std::expected<std::string, std::error_code> read_text(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  if (size > kMaxFile) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
  std::ostringstream s;
  s << in.rdbuf();
  if (!in.good() && !in.eof()) return std::unexpected(std::make_error_code(std::errc::io_error));
  std::string text = s.str();
  if (!ovist_protocol::text::valid_utf8(text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return text;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string random_token() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const auto n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness: no token may be made
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::optional<std::string> existing_token(const std::vector<vdf::VdfEntry>& doc) {
  if (doc.empty()) return std::nullopt;
  const auto* body = doc.front().value.object();
  if (!body) return std::nullopt;
  const auto* auth = vdf::find(*body, "auth");
  if (!auth || !auth->value.object()) return std::nullopt;
  const auto* token = vdf::find(*auth->value.object(), "token");
  if (!token || !token->value.text() || token->value.text()->empty()) return std::nullopt;
  // Only a token that can be written back between quotes as it is.
  for (char c : *token->value.text())
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  return *token->value.text();
}

// Writes a new file beside the old one and renames it into place; private to the user.
std::expected<void, std::error_code> write_whole(const fs::path& path, std::string_view text) {
  const fs::path temp = path.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::error_code ec(errno, std::generic_category());
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::error_code ec(errno, std::generic_category());
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  }
  return {};
}

}  // namespace

std::expected<std::vector<vdf::VdfEntry>, Cs2Error> read_vdf_file(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(Cs2Error{Cs2Error::Io{fmt::format("reading {}", path.string()), text.error()}});
  auto doc = vdf::parse(*text);
  if (!doc) return std::unexpected(Cs2Error{Cs2Error::Parse{path.string(), std::move(doc.error())}});
  return std::move(*doc);
}

std::vector<fs::path> default_steam_folders() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  const fs::path h(home);
  return {h / ".steam" / "steam", h / ".steam" / "root", h / ".local" / "share" / "Steam"};
}

std::optional<SteamLibrary> library_folder(const vdf::VdfEntry& entry) {
  const auto* body = entry.value.object();
  if (!body) return std::nullopt;
  const auto* path = vdf::find(*body, "path");
  if (!path || !path->value.text()) return std::nullopt;
  SteamLibrary out{*path->value.text(), {}};
  if (const auto* apps = vdf::find(*body, "apps"); apps && apps->value.object())
    for (const auto& app : *apps->value.object()) out.apps.push_back(app.key);
  return out;
}

std::expected<std::vector<SteamLibrary>, Cs2Error> read_library_folders(const fs::path& steam) {
  auto doc = read_vdf_file(steam / "steamapps" / "libraryfolders.vdf");
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::vector<SteamLibrary> out;
  const auto* root = vdf::find(*doc, "libraryfolders");
  if (!root || !root->value.object()) return out;
  for (const auto& entry : *root->value.object())
    if (auto folder = library_folder(entry)) out.push_back(std::move(*folder));
  return out;
}

std::expected<fs::path, Cs2Error> find_app_dir(const fs::path& steam, std::string_view app) {
  auto libraries = read_library_folders(steam);
  if (!libraries) return std::unexpected(std::move(libraries.error()));
  for (const auto& library : *libraries) {
    if (std::find(library.apps.begin(), library.apps.end(), app) == library.apps.end()) continue;
    const fs::path steamapps = fs::path(library.path) / "steamapps";
    auto manifest = read_vdf_file(steamapps / fmt::format("appmanifest_{}.acf", app));
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    const auto* state = vdf::find(*manifest, "AppState");
    const auto* dir = state && state->value.object() ? vdf::find(*state->value.object(), "installdir") : nullptr;
    if (!dir || !dir->value.text() || dir->value.text()->empty()) continue;
    const fs::path name(*dir->value.text());
    // The manifest names a folder under common/, never a path elsewhere.
    if (name.has_parent_path() || name.is_absolute() || name == "." || name == "..") continue;
    const fs::path candidate = steamapps / "common" / name;
    if (is_dir(candidate)) return candidate;
  }
  return std::unexpected(Cs2Error{Cs2Error::NotInstalled{}});
}

std::optional<fs::path> find_steam_root(const SteamFolders& folders) {
  for (const auto& candidate : folders ? folders() : std::vector<fs::path>{})
    if (is_dir(candidate / "steamapps")) return candidate;
  return std::nullopt;
}

std::expected<fs::path, Cs2Error> find_cfg_dir(const SteamFolders& folders) {
  const auto steam = find_steam_root(folders);
  if (!steam) return std::unexpected(Cs2Error{Cs2Error::SteamNotFound{}});
  auto app = find_app_dir(*steam, std::to_string(kCs2AppId));
  if (!app) return std::unexpected(std::move(app.error()));
  fs::path cfg = *app / "game" / "csgo" / "cfg";
  if (!is_dir(cfg)) return std::unexpected(Cs2Error{Cs2Error::NotInstalled{}});
  return cfg;
}

std::string render_gsi_config(std::uint16_t port, std::string_view token) {
  return fmt::format(
      "\"Halvane game events\"\n"
      "{{\n"
      "    \"uri\"       \"http://127.0.0.1:{}/\"\n"
      "    \"timeout\"   \"1.0\"\n"
      "    \"buffer\"    \"0.0\"\n"
      "    \"throttle\"  \"0.1\"\n"
      "    \"heartbeat\" \"10.0\"\n"
      "    \"auth\"\n"
      "    {{\n"
      "        \"token\" \"{}\"\n"
      "    }}\n"
      "    \"data\"\n"
      "    {{\n"
      "        \"provider\"           \"1\"\n"
      "        \"map\"                \"1\"\n"
      "        \"round\"              \"1\"\n"
      "        \"player_id\"          \"1\"\n"
      "        \"player_state\"       \"1\"\n"
      "        \"player_weapons\"     \"1\"\n"
      "        \"player_match_stats\" \"1\"\n"
      "    }}\n"
      "}}\n",
      port, token);
}

std::expected<InstalledGsiConfig, Cs2Error> install_gsi_config(const fs::path& dir, std::uint16_t port) {
  InstalledGsiConfig out;
  out.path = dir / kGsiFileName;
  std::optional<std::string> old_text;
  if (auto text = read_text(out.path)) old_text = std::move(*text);
  std::optional<std::string> token;
  if (old_text)
    if (auto doc = vdf::parse(*old_text)) token = existing_token(*doc);
  out.token = token ? *token : random_token();
  // The file as it should be, with its own token kept: nothing to write when it already is.
  const std::string wanted = render_gsi_config(port, out.token);
  if (old_text && *old_text == wanted) return out;
  if (auto written = write_whole(out.path, wanted); !written)
    return std::unexpected(Cs2Error{Cs2Error::Io{fmt::format("writing {}", out.path.string()), written.error()}});
  out.changed = true;
  return out;
}

}  // namespace ovist_events::sources::cs2
