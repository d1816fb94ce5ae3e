/*
 * Finds the Steam root, then turns the app manifests of its library folders into launcher entries.
 * The scan starts with the root itself, adds the folders named by two library lists, and reads the
 * manifests in each folder's steamapps. A list or manifest that cannot be read or parsed is
 * skipped, so it costs no more than what it names. An app id is reported once, from the first
 * library where it is installed. Icons are looked up under the root, whichever library holds the
 * game.
 */
#include "recorder/installed/sources/steam.h"

#include <cstdlib>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "recorder/installed/scan_budget.h"
#include "recorder/installed/sources/read_text.h"
#include "recorder/installed/text.h"
#include "runtime/log.h"

namespace ovist_recorder::installed::steam {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "ovist_recorder::installed::steam";

// With no NUL in the text, find gives npos and substr keeps everything.
std::string_view before_nul(std::string_view t) { return t.substr(0, t.find('\0')); }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Gives the bytes near a parse error as hex for the log: up to eight before the position and eight
// from it on, clamped to the file. Position 3 in a 20-byte file shows bytes 0 to 10.
std::string around(std::string_view file, std::size_t position) {
  const std::size_t from = position >= 8 ? position - 8 : 0;
  const std::size_t to = std::min(position + 8, file.size());
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out.push_back(' ');
    out += fmt::format("{:02x}", static_cast<unsigned char>(file[i]));
  }
  return out;
}

bool is_hex40(std::string_view stem) {
  if (stem.size() != 40) return false;
  for (char c : stem)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Whether a file that was not read is logged: a missing one or one in another encoding is
// passed over in silence, one too large or failing to read is not.
bool told(const sources::ReadFault& fault) {
  return fault.kind != sources::ReadFault::Kind::missing && fault.kind != sources::ReadFault::Kind::not_utf8;
}

}  // namespace

// The error is either a parse error or a missing field, so the get after the failed get_if cannot
// throw for those two cases.
std::string ManifestError::display() const {
  if (const auto* e = std::get_if<vdf::Error>(&kind)) return e->display();
  return fmt::format("no {} in the manifest", std::get<Missing>(kind).key);
}

// The first candidate with a steamapps folder wins, so the order is the preference. An absolute
// XDG_DATA_HOME replaces ~/.local/share; a relative or empty one is ignored. Without HOME, that
// variable is the only way to a candidate.
std::optional<fs::path> find_steam() {
  std::vector<fs::path> candidates;
  const char* home = std::getenv("HOME");
  const fs::path home_dir = home && *home ? fs::path(home) : fs::path();
  if (!home_dir.empty()) candidates.push_back(home_dir / ".steam/steam");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home == '/')
    candidates.push_back(fs::path(data_home) / "Steam");
  else if (!home_dir.empty())
    candidates.push_back(home_dir / ".local/share/Steam");
  if (!home_dir.empty()) candidates.push_back(home_dir / ".var/app/com.valvesoftware.Steam/.local/share/Steam");
  for (const auto& c : candidates)
    if (is_dir(c / "steamapps")) return c;
  return std::nullopt;
}

std::string LibraryListError::display() const {
  if (const auto* e = std::get_if<vdf::Error>(&kind)) return e->display();
  return fmt::format("more than {} library folders", kMaxLibraries);
}

// Takes both forms of an entry: a block with a "path" inside, or a numbered key whose value is the
// folder itself. A text without a "libraryfolders" block gives an empty list, not an error; only
// bad syntax or too many folders fail.
std::expected<std::vector<fs::path>, LibraryListError> parse_library_list(std::string_view t) {
  auto doc = vdf::parse(before_nul(t));
  if (!doc) return std::unexpected(LibraryListError{doc.error()});
  std::vector<fs::path> out;
  // Each folder once: a list may name one many times.
  std::set<std::string, std::less<>> listed;
  // This compares spellings only; scan later drops folders that are the same on disk under
  // different names.
  auto add = [&](std::string_view folder) {
    if (listed.emplace(folder).second) out.emplace_back(folder);
  };
  const auto root = vdf::find(doc->root(), "libraryfolders");
  const auto folders = root ? root->block() : std::nullopt;
  if (!folders) return out;
  // Each folder is looked into: a list past the budget is no list Steam wrote.
  const auto too_many = std::unexpected(LibraryListError{LibraryListError::TooMany{}});
  for (const vdf::Entry e : *folders) {
    // Checked before each entry so that a huge list stops early; the same test after the loop
    // catches an excess added by the last entry. Exactly kMaxLibraries folders still pass.
    if (out.size() > kMaxLibraries) return too_many;
    if (const auto block = e.block()) {
      const auto path = vdf::find(*block, "path");
      if (const auto text = path ? path->text() : std::nullopt) add(*text);
      continue;
    }
    // Only a numeric key names a folder here: "1" with the value "/games" adds "/games", while a
    // key such as "contentid" is passed over. The text is present because an entry that is not a
    // block has one.
    std::uint32_t n = 0;
    if (text::parse_u32(e.key(), n)) add(*e.text());
  }
  if (out.size() > kMaxLibraries) return too_many;
  return out;
}

// The app id, name and install folder are required and are checked in that order, so the error
// names the first one missing. Blank text counts as missing.
std::expected<AppManifest, ManifestError> parse_manifest(std::string_view t) {
  auto doc = vdf::parse(before_nul(t));
  if (!doc) return std::unexpected(ManifestError{doc.error()});
  auto missing = [](const char* key) { return std::unexpected(ManifestError{ManifestError::Missing{key}}); };
  const auto state = vdf::find(doc->root(), "AppState");
  if (!state) return missing("AppState");
  // If AppState is a plain value, there is no block, the lookups below find nothing and the error
  // reported is a missing "appid".
  const auto block = state->block();
  auto field = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto e = block ? vdf::find(*block, key) : std::nullopt;
    return e ? e->text() : std::nullopt;
  };
  AppManifest out;
  const auto appid = field("appid");
  if (!appid || !text::parse_u32(text::trim(*appid), out.appid)) return missing("appid");
  const auto name = field("name");
  if (!name || text::trim(*name).empty()) return missing("name");
  out.name = text::trim(*name);
  const auto dir = field("installdir");
  if (!dir || text::trim(*dir).empty()) return missing("installdir");
  // Trimming is only for the blank test; the folder name is kept as written because it becomes
  // part of a path on disk.
  out.installdir = std::string(*dir);
  if (const auto flags = field("StateFlags")) {
    std::uint64_t v = 0;
    // The bit of value 4 marks the app as installed, whatever else is set: 6 has it, 1026 (1024 +
    // 2) does not. Missing or non-numeric flags leave the field's default.
    if (text::parse_u64(text::trim(*flags), v)) out.installed = (v & 4) != 0;
  }
  return out;
}

// Tries the flat file first, such as "440_icon.jpg", then the app's own folder, where the icon is
// the first .jpg in sorted order whose stem is 40 hex digits. Images with other names in that
// folder are not taken for icons.
std::optional<fs::path> find_icon(const fs::path& root, std::uint32_t appid) {
  const fs::path cache = root / "appcache" / "librarycache";
  const fs::path file = cache / fmt::format("{}_icon.jpg", appid);
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return file;
  auto entries = sources::sorted_entries(cache / fmt::format("{}", appid));
  if (!entries) return std::nullopt;
  for (const auto& e : *entries) {
    const std::string ext = e.extension().string();
    if (ext.size() != 4 || !text::iequals_ascii(ext, ".jpg") || !is_hex40(e.stem().string())) continue;
    if (fs::is_regular_file(e, ec)) return e;
  }
  return std::nullopt;
}

std::vector<LauncherEntry> scan(const fs::path& root) {
  // The root is itself a library and comes first, so its games are found even when neither list
  // can be read.
  std::vector<fs::path> libraries{root};
  for (const fs::path& list : {root / "steamapps" / "libraryfolders.vdf", root / "config" / "libraryfolders.vdf"}) {
    auto t = sources::read_utf8_or_fault(list);
    if (!t) {
      if (told(t.error()))
        OVIST_LOG_INFO(kTarget, "unreadable Steam library list", {"file", list.string()}, {"err", t.error().text()});
      continue;
    }
    auto folders = parse_library_list(*t);
    if (!folders) {
      OVIST_LOG_INFO(kTarget, "unreadable Steam library list", {"file", list.string()}, {"err", folders.error().display()});
      continue;
    }
    libraries.insert(libraries.end(), folders->begin(), folders->end());
  }
  std::vector<LauncherEntry> out;
  // Each library folder once, however the lists spell it ("L", "L/.", "L//", a link to it).
  std::set<FileId> read_folders;
  std::set<std::uint32_t> reported;
  for (const auto& library : libraries) {
    const auto folder = file_id(library);
    if (!folder || !read_folders.insert(*folder).second) continue;
    auto entries = sources::sorted_entries(library / "steamapps");
    if (!entries) continue;
    for (const auto& file : *entries) {
      const std::string name = file.filename().string();
      if (!name.starts_with("appmanifest_") || !name.ends_with(".acf")) continue;
      auto t = sources::read_utf8_or_fault(file);
      if (!t) {
        if (told(t.error()))
          OVIST_LOG_INFO(kTarget, "unreadable Steam app manifest", {"file", file.string()}, {"err", t.error().text()});
        continue;
      }
      auto manifest = parse_manifest(*t);
      if (!manifest) {
        const auto* parse = std::get_if<vdf::Error>(&manifest.error().kind);
        // The parser saw the text only up to the first NUL, but its error position counts from the
        // same start and so fits the whole text.
        OVIST_LOG_INFO(kTarget, "unreadable Steam app manifest", {"file", file.string()},
                       {"err", manifest.error().display()}, {"around", parse ? around(*t, parse->position) : std::string()});
        continue;
      }
      // The installed test comes before the insert: a manifest of an app not installed here must
      // not use up the id and hide the installed copy in a later library.
      if (!manifest->installed || !reported.insert(manifest->appid).second) continue;
      LauncherEntry e;
      e.key = fmt::format("{}", manifest->appid);
      e.name = manifest->name;
      e.install_dir = library / "steamapps" / "common" / manifest->installdir;
      e.icon = find_icon(root, manifest->appid);
      e.steam_app = manifest->appid;
      e.launcher = Launcher::steam;
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace ovist_recorder::installed::steam
