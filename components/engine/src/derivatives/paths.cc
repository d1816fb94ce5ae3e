// Derivative folder names, and reading a level folder's strip records back for the local API.
#include "engine/derivatives/paths.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "protocol/json.h"
#include "runtime/files/read_file.h"

namespace ovist_engine::derivatives::paths {
namespace {

namespace fs = std::filesystem;

// Builds the names and paths of derivative files under a clip's folder, and reads a level's
// per-strip JSON records back in sequence order. The name checks accept the shapes the name
// builders produce, and read_index applies the strip check to the file name stored inside each
// record. A record that can't be read, parsed or matched is skipped, so one bad file doesn't hide
// the others.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A strip's record: a few hundred bytes; a file larger than this is no record of ours.
constexpr std::size_t kMaxStripRecordBytes = 1 << 20;

// The whole content of a regular file of at most the cap, or none.
std::optional<std::string> slurp(const fs::path& path) {
  auto bytes = ovist_runtime::files::read_regular_file(path, {.max_bytes = kMaxStripRecordBytes});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

bool is_strip_name(std::string_view name) {
  // Eight digits plus the extension make 12 characters, as in 00000042.jpg. With digits alone
  // before the extension, no path separator can pass.
  return name.size() == 12 && name.ends_with(".jpg") && all_digits(name.substr(0, 8));
}

bool is_sheet_name(std::string_view name) {
  // The prefix takes 6 characters and the extension 4, so 13 is the shortest name with three
  // digits. Longer numbers pass too: sheet-1234.jpg has 14 characters, and the 4 from position 6
  // are checked.
  return name.size() >= 13 && name.starts_with("sheet-") && name.ends_with(".jpg") &&
         all_digits(name.substr(6, name.size() - 10));
}

std::string_view level_folder_name(FilmstripLevel level) {
  return level == FilmstripLevel::strip ? "filmstrip" : "storyboard";
}

fs::path kind_dir(const fs::path& folder, FilmstripLevel level) { return folder / level_folder_name(level); }
fs::path index_json(const fs::path& folder, FilmstripLevel level) { return kind_dir(folder, level) / "index.json"; }
fs::path index_vtt(const fs::path& folder, FilmstripLevel level) { return kind_dir(folder, level) / "index.vtt"; }
// The width is a minimum: 7 gives sheet-007.jpg and 1000 gives sheet-1000.jpg.
std::string sheet_name(std::uint32_t sheet) { return fmt::format("sheet-{:03}.jpg", sheet); }
std::string strip_name(std::uint32_t seq) { return fmt::format("{:08}.jpg", seq); }
fs::path strip_jpg(const fs::path& folder, FilmstripLevel level, std::uint32_t seq) {
  return kind_dir(folder, level) / strip_name(seq);
}
// Shares its zero-padded stem with the strip's picture; read_index finds records by that all-digit
// stem.
fs::path strip_json(const fs::path& folder, FilmstripLevel level, std::uint32_t seq) {
  return kind_dir(folder, level) / fmt::format("{:08}.json", seq);
}
fs::path peaks_file(const fs::path& folder, std::uint32_t track, std::uint32_t pixels_per_second) {
  return folder / "peaks" / fmt::format("{}-{}.dat", track, pixels_per_second);
}
fs::path poster(const fs::path& folder) { return folder / "poster.jpg"; }

std::expected<std::vector<SegmentStrip>, DerivativeError> read_index(const fs::path& folder, FilmstripLevel level) {
  const fs::path dir = kind_dir(folder, level);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) {
    // A level folder that doesn't exist counts as an empty index; any other failure to open it is
    // an error.
    if (errno == ENOENT) return std::vector<SegmentStrip>{};
    return std::unexpected(DerivativeError{DerivativeError::Io{dir, OsError::from_errno(errno)}});
  }
  std::vector<SegmentStrip> strips;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) break;
    const std::string_view name(e->d_name);
    if (name.size() <= 5 || !name.ends_with(".json")) continue;
    // Keeps 00000007.json and passes over index.json, which lives in the same folder but isn't a
    // strip record.
    if (!all_digits(name.substr(0, name.size() - 5))) continue;
    auto text = slurp(dir / name);
    if (!text) continue;
    auto strip = ovist_protocol::json::from_json<SegmentStrip>(*text);
    if (!strip) continue;
    // The stored name must be a bare strip name, so a record can't point outside its level folder.
    // A record without a file is kept.
    if (strip->file && !is_strip_name(*strip->file)) continue;
    strips.push_back(std::move(*strip));
  }
  // readdir gives no useful order. The sort uses the sequence number inside the record, not the
  // one in its file name, and records with equal numbers keep the order they were read in.
  std::stable_sort(strips.begin(), strips.end(), [](const SegmentStrip& a, const SegmentStrip& b) {
    return a.seq.value < b.seq.value;
  });
  return strips;
}

}  // namespace ovist_engine::derivatives::paths
