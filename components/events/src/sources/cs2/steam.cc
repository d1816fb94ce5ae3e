// Steam's library list, CS2's app manifest and the integration file.
#include "events/sources/cs2/steam.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>

#include "protocol/text/utf8.h"
#include "runtime/files/read_file.h"

namespace ovist_events::sources::cs2 {
namespace fs = std::filesystem;
namespace {

// Steam's own files are small; anything larger is not one.
constexpr std::uintmax_t kMaxFile = 4u << 20;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The whole file as UTF-8 text. Only a regular file is read (a FIFO at the name is never waited
// on); with `follow` false a symbolic link at the name is refused as well.
std::expected<std::string, std::error_code> read_text(const fs::path& path, bool follow = true,
                                                     std::uintmax_t limit = kMaxFile) {
  namespace files = ovist_runtime::files;
  const auto cap = static_cast<std::size_t>(limit);
  auto bytes = files::read_regular_file(path, {.max_bytes = cap, .follow_link = follow});
  if (!bytes) {
    const files::IoError& error = bytes.error();
    if (error.os_error != 0) return std::unexpected(std::error_code(error.os_error, std::generic_category()));
    if (error == files::IoError::too_large(path, cap)) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::string text = std::move(*bytes);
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

fs::path folder_of(const fs::path& path) {
  const auto parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::uint64_t random_word() {
  std::uint64_t word = 0;
  if (::getrandom(&word, sizeof word, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof word)) return word;
  // Only uniqueness matters here; O_EXCL settles any clash.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A new file of a random name beside `path`. O_EXCL|O_NOFOLLOW: whatever another program left
// at a name (a file, a symbolic link to somewhere else) is never opened; another name is tried.
std::expected<std::pair<int, fs::path>, std::error_code> create_temp(const fs::path& path) {
  constexpr int kAttempts = 16;
  std::error_code ec = std::make_error_code(std::errc::file_exists);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    fs::path temp = folder_of(path) / fmt::format(".{}.{:016x}.tmp", path.filename().string(), random_word());
    int fd = -1;
    do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return std::pair{fd, std::move(temp)};
    ec = last_error();
    if (errno != EEXIST) break;
  }
  return std::unexpected(ec);
}

// Makes a rename into the folder durable.
std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  const bool synced = ::fsync(fd) == 0;
  const std::error_code ec = synced ? std::error_code() : last_error();
  ::close(fd);
  if (!synced) return std::unexpected(ec);
  return {};
}

// Writes a new file beside the old one, syncs it and renames it into place; private to the
// user. The rename replaces whatever is at `path`, a symbolic link included, without writing
// through it.
std::expected<void, std::error_code> write_whole(const fs::path& path, std::string_view text) {
  auto created = create_temp(path);
  if (!created) return std::unexpected(created.error());
  const int fd = created->first;
  const fs::path temp = std::move(created->second);
  const auto fail = [&temp](std::error_code ec) -> std::expected<void, std::error_code> {
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_error();
      ::close(fd);
      return fail(ec);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const auto ec = last_error();
    ::close(fd);
    return fail(ec);
  }
  if (::close(fd) != 0) return fail(last_error());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(last_error());
  return sync_folder(folder_of(path));
}

}  // namespace

std::expected<std::vector<vdf::VdfEntry>, Cs2Error> read_vdf_file(const fs::path& path, std::uintmax_t limit) {
  auto text = read_text(path, true, std::min(limit, kMaxFile));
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
  for (const auto& entry : *root->value.object()) {
    if (out.size() == kMaxLibraries) break;
    if (auto folder = library_folder(entry)) out.push_back(std::move(*folder));
  }
  return out;
}

std::expected<fs::path, Cs2Error> find_app_dir(const fs::path& steam, std::string_view app) {
  auto libraries = read_library_folders(steam);
  if (!libraries) return std::unexpected(std::move(libraries.error()));
  // A folder listed again, under another spelling ("L/.", "L//") or through a link, is the same
  // folder: its manifest is read once. The manifests read share one budget of bytes.
  std::set<fs::path> seen;
  std::uintmax_t left = kMaxManifestBytes;
  for (const auto& library : *libraries) {
    if (std::find(library.apps.begin(), library.apps.end(), app) == library.apps.end()) continue;
    const fs::path steamapps = fs::path(library.path) / "steamapps";
    std::error_code ec;
    fs::path identity = fs::canonical(steamapps, ec);
    if (ec) identity = steamapps.lexically_normal();
    if (!seen.insert(std::move(identity)).second) continue;
    const fs::path manifest_path = steamapps / fmt::format("appmanifest_{}.acf", app);
    auto manifest = read_vdf_file(manifest_path, left);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    if (const auto size = fs::file_size(manifest_path, ec); !ec) left -= std::min(left, size);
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
  // A link at the name is not followed: what it points at is neither read nor written.
  if (auto text = read_text(out.path, false)) old_text = std::move(*text);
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
