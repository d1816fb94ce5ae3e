// Reading back derivative folders: strip records, peaks files and upload bundles.
#include "recorder/derivatives/listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "engine/derivatives/paths.h"
#include "engine/derivatives/peaks.h"
#include "runtime/files/file_ops.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/json.h"

namespace ovist_recorder::derivatives {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
namespace paths = ovist_engine::derivatives::paths;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;

// Decimal digits only, within 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  return names;
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// "{track}-{level}.dat" with both numbers decimal; the level.
std::optional<std::uint32_t> peaks_level(std::string_view name) {
  constexpr std::string_view kExt = ".dat";
  if (name.size() <= kExt.size() || !name.ends_with(kExt)) return std::nullopt;
  const auto stem = name.substr(0, name.size() - kExt.size());
  const auto dash = stem.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  if (!parse_u32(stem.substr(0, dash))) return std::nullopt;
  return parse_u32(stem.substr(dash + 1));
}

std::string strip_record_name(SegmentSeq seq) { return fmt::format("{:08}.json", seq.value); }

}  // namespace

std::vector<SegmentSeq> list_strips(const fs::path& folder) {
  std::vector<SegmentSeq> seqs;
  for (const auto& name : entry_names(paths::kind_dir(folder, jobs::FilmstripLevel::strip))) {
    if (name.size() != 13 || !std::string_view(name).ends_with(".json")) continue;
    if (const auto seq = parse_u32(std::string_view(name).substr(0, 8))) seqs.push_back(SegmentSeq{*seq});
  }
  std::sort(seqs.begin(), seqs.end(), [](SegmentSeq a, SegmentSeq b) { return a.value < b.value; });
  return seqs;
}

PeaksListing list_peaks(const fs::path& folder, bool only_level_100) {
  const auto dir = folder / "peaks";
  std::vector<std::string> kept;
  for (auto& name : entry_names(dir)) {
    const auto level = peaks_level(name);
    if (!level || (only_level_100 && *level != 100)) continue;
    kept.push_back(std::move(name));
  }
  std::sort(kept.begin(), kept.end());
  PeaksListing listing;
  ovist_runtime::files::PosixFileOps files;
  for (const auto& name : kept) {
    auto read = ovist_engine::derivatives::peaks::read_file(files, dir / name);
    if (!read) continue;
    const MediaTime covered{ovist_engine::derivatives::peaks::covered_us(read->header)};
    if (!listing.until || covered.value < listing.until->value) listing.until = covered;
    listing.files.push_back(DerivativeFile{"peaks/" + name, std::move(read->bytes)});
  }
  return listing;
}

std::optional<MediaTime> peaks_summary(const fs::path& folder) { return list_peaks(folder, true).until; }

std::optional<DerivativeUpload> peaks_listing(const fs::path& folder, const ovist_protocol::SessionId& session,
                                              bool all_levels) {
  auto listing = list_peaks(folder, !all_levels);
  if (!listing.until) return std::nullopt;
  return DerivativeUpload{DerivativeTargets::SessionPeaks{session, *listing.until}, std::move(listing.files)};
}

DerivativeUpload segment_strips(const fs::path& folder, const ovist_protocol::SessionId& session,
                                const std::vector<SegmentSeq>& seqs) {
  const auto dir = paths::kind_dir(folder, jobs::FilmstripLevel::strip);
  DerivativeTargets::SessionFilmstrip target{session, {}};
  std::vector<DerivativeFile> files;
  for (const auto seq : seqs) {
    const auto name = strip_record_name(seq);
    auto record = read_whole(dir / name);
    if (!record) continue;
    auto strip = ovist_protocol::json::from_json<jobs::SegmentStrip>(*record);
    if (!strip) continue;
    if (strip->file) {
      // Only our own bare names: anything else could reach outside the folder.
      if (!paths::is_strip_name(*strip->file)) continue;
      auto image = read_whole(dir / *strip->file);
      if (!image) continue;
      files.push_back(DerivativeFile{"filmstrip/" + *strip->file, std::move(*image)});
    }
    files.push_back(DerivativeFile{"filmstrip/" + name, std::move(*record)});
    target.strips.push_back(std::move(*strip));
  }
  return DerivativeUpload{std::move(target), std::move(files)};
}

std::vector<DerivativeUpload> manifest(const fs::path& folder, const ovist_protocol::ClipId& clip,
                                       const std::string& video_sha256) {
  std::vector<DerivativeUpload> bundles;
  const auto dir = paths::kind_dir(folder, jobs::FilmstripLevel::strip);
  [&] {
    auto text = read_whole(dir / "index.json");
    if (!text) return;
    auto index = ovist_protocol::json::from_json<jobs::FilmstripIndex>(*text);
    if (!index) return;
    std::vector<DerivativeFile> files;
    files.push_back(DerivativeFile{"filmstrip/index.json", std::move(*text)});
    if (auto vtt = read_whole(dir / "index.vtt")) files.push_back(DerivativeFile{"filmstrip/index.vtt", std::move(*vtt)});
    for (const auto& sheet : index->sheets) {
      if (!paths::is_sheet_name(sheet)) return;
      auto bytes = read_whole(dir / sheet);
      if (!bytes) return;
      files.push_back(DerivativeFile{"filmstrip/" + sheet, std::move(*bytes)});
    }
    bundles.push_back(DerivativeUpload{DerivativeTargets::ClipFilmstrip{clip, video_sha256}, std::move(files)});
  }();
  auto peaks = list_peaks(folder, false);
  if (peaks.until)
    bundles.push_back(DerivativeUpload{DerivativeTargets::ClipPeaks{clip, video_sha256}, std::move(peaks.files)});
  return bundles;
}

}  // namespace ovist_recorder::derivatives
