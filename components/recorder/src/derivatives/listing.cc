// Reading back derivative folders: strip records, peaks files and upload bundles.
#include "recorder/derivatives/listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include "engine/derivatives/paths.h"
#include "engine/derivatives/peaks.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/json.h"
#include "runtime/files/file_ops.h"
#include "runtime/files/read_file.h"
#include "runtime/log.h"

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

constexpr std::string_view kListingTarget = "ovist_recorder::derivatives";
// Lines one call logs of what it leaves out; the rest are counted in one more.
constexpr std::size_t kMaxLoggedRefusals = 16;

namespace files = ovist_runtime::files;

// The reads of one listing call through the file seam: regular files only, each within its cap
// and all within the call's budget. A missing or unreadable file is left out silently, as it
// always was (a job may be writing or removing it); a refused one is logged. Not thread-safe.
class FolderReader {
 public:
  FolderReader() = default;
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader() {
    if (unlogged_ > 0)
      OVIST_LOG_WARN(kListingTarget, "more derivative files were left out", {"count", static_cast<std::uint64_t>(unlogged_)});
  }

  // Whether the budget is spent: nothing more is read.
  bool spent() const { return spent_; }
  // How many files were refused so far, the budget's end counting as one.
  std::size_t refusals() const { return logged_ + unlogged_ + (spent_ ? 1 : 0); }

  // The bytes of the regular file at `path`, at most `cap` of them; none when it is missing,
  // unreadable, refused or past the budget.
  std::optional<std::string> read(const fs::path& path, std::uint64_t cap) {
    const auto limit = admit(cap);
    if (!limit) return std::nullopt;
    auto fd = ops_.open_read(path);
    if (!fd) return refused(path, fd.error());
    auto bytes = [&]() -> files::IoResult<std::string> {
      auto status = ops_.status(*fd);
      if (!status) return std::unexpected(status.error());
      if (status->type != files::FileStatus::Type::regular) return std::unexpected(files::IoError::not_regular_file(path));
      if (status->size > *limit) return std::unexpected(too_large(path, cap, *limit));
      return files::read_to_end_sized(ops_, *fd, status->size, static_cast<std::size_t>(*limit));
    }();
    (void)ops_.close(*fd);
    if (!bytes) return refused(path, bytes.error());
    if (bytes->size() > *limit) return refused(path, too_large(path, cap, *limit));
    charge(bytes->size());
    return std::move(*bytes);
  }

  // A peaks file under its shared lock, within the same caps.
  std::optional<ovist_engine::derivatives::peaks::LockedRead> read_peaks(const fs::path& path) {
    const auto limit = admit(kMaxFileBytes);
    if (!limit) return std::nullopt;
    auto read = ovist_engine::derivatives::peaks::read_file(ops_, path, *limit);
    if (!read) {
      // A header that does not read is a file being made or a stranger's: skipped without a trace.
      if (const auto* io = std::get_if<ovist_engine::derivatives::PeaksError::Io>(&read.error().value))
        (void)refused(path, io->source.message == files::IoError::too_large(path, *limit).message
                                ? too_large(path, kMaxFileBytes, *limit)
                                : io->source);
      return std::nullopt;
    }
    charge(read->bytes.size());
    return std::move(*read);
  }

 private:
  // The most the next file may hold, charging its least cost; none once the budget is spent.
  std::optional<std::uint64_t> admit(std::uint64_t cap) {
    if (spent_) return std::nullopt;
    if (used_ + kMinFileCharge > kMaxListingBytes) {
      over_budget();
      return std::nullopt;
    }
    used_ += kMinFileCharge;
    return std::min(cap, kMaxListingBytes - used_ + kMinFileCharge);
  }
  void charge(std::uint64_t size) { used_ += size > kMinFileCharge ? size - kMinFileCharge : 0; }

  // Past the file's own cap, or past what the budget has left.
  files::IoError too_large(const fs::path& path, std::uint64_t cap, std::uint64_t limit) {
    if (limit < cap) {
      over_budget();
      return files::IoError::invalid_data(fmt::format("{} is past the listing's budget", path.string()));
    }
    return files::IoError::too_large(path, static_cast<std::size_t>(cap));
  }
  void over_budget() {
    if (spent_) return;
    spent_ = true;
    OVIST_LOG_WARN(kListingTarget, "a derivative listing reached its budget; the rest of the folder is left out",
                   {"budget", kMaxListingBytes});
  }

  std::nullopt_t refused(const fs::path& path, const files::IoError& e) {
    // Gone, or never there: what a listing meets every day.
    if (e.kind == files::IoError::Kind::not_found || spent_) return std::nullopt;
    if (logged_ < kMaxLoggedRefusals) {
      ++logged_;
      OVIST_LOG_WARN(kListingTarget, "a derivative file is left out", {"path", path.string()}, {"err", e.message});
    } else {
      ++unlogged_;
    }
    return std::nullopt;
  }

  files::PosixFileOps ops_;
  std::uint64_t used_ = 0;
  bool spent_ = false;
  std::size_t logged_ = 0;
  std::size_t unlogged_ = 0;
};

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

namespace {

PeaksListing list_peaks_with(FolderReader& reader, const fs::path& folder, bool only_level_100) {
  const auto dir = folder / "peaks";
  std::vector<std::string> kept;
  for (auto& name : entry_names(dir)) {
    const auto level = peaks_level(name);
    if (!level || (only_level_100 && *level != 100)) continue;
    kept.push_back(std::move(name));
  }
  std::sort(kept.begin(), kept.end());
  PeaksListing listing;
  for (const auto& name : kept) {
    if (reader.spent()) break;
    auto read = reader.read_peaks(dir / name);
    if (!read) continue;
    const MediaTime covered{ovist_engine::derivatives::peaks::covered_us(read->header)};
    if (!listing.until || covered.value < listing.until->value) listing.until = covered;
    listing.files.push_back(DerivativeFile{"peaks/" + name, std::move(read->bytes)});
  }
  return listing;
}

}  // namespace

PeaksListing list_peaks(const fs::path& folder, bool only_level_100) {
  FolderReader reader;
  return list_peaks_with(reader, folder, only_level_100);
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
  FolderReader reader;
  // Ordered sets: the names come from the folder, and a hash of them could be made to collide.
  std::set<std::uint32_t> seen;
  std::set<std::string> images;
  for (const auto seq : seqs) {
    if (reader.spent()) break;
    if (!seen.insert(seq.value).second) continue;
    const auto name = strip_record_name(seq);
    auto record = reader.read(dir / name, kMaxRecordBytes);
    if (!record) continue;
    auto strip = ovist_protocol::json::from_json<jobs::SegmentStrip>(*record);
    if (!strip) continue;
    if (strip->file) {
      // Only our own bare names: anything else could reach outside the folder.
      if (!paths::is_strip_name(*strip->file)) continue;
      if (!images.contains(*strip->file)) {
        auto image = reader.read(dir / *strip->file, kMaxFileBytes);
        if (!image) continue;
        images.insert(*strip->file);
        files.push_back(DerivativeFile{"filmstrip/" + *strip->file, std::move(*image)});
      }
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
  FolderReader reader;
  const bool filmstrip = [&] {
    auto text = reader.read(dir / "index.json", kMaxRecordBytes);
    if (!text) return false;
    auto index = ovist_protocol::json::from_json<jobs::FilmstripIndex>(*text);
    if (!index) return false;
    std::vector<DerivativeFile> files;
    files.push_back(DerivativeFile{"filmstrip/index.json", std::move(*text)});
    if (auto vtt = reader.read(dir / "index.vtt", kMaxRecordBytes))
      files.push_back(DerivativeFile{"filmstrip/index.vtt", std::move(*vtt)});
    std::set<std::string_view> listed;
    for (const auto& sheet : index->sheets) {
      if (!paths::is_sheet_name(sheet)) return false;
      if (!listed.insert(sheet).second) continue;
      auto bytes = reader.read(dir / sheet, kMaxFileBytes);
      if (!bytes) return false;
      files.push_back(DerivativeFile{"filmstrip/" + sheet, std::move(*bytes)});
    }
    bundles.push_back(DerivativeUpload{DerivativeTargets::ClipFilmstrip{clip, video_sha256}, std::move(files)});
    return true;
  }();
  if (!filmstrip && reader.refusals() > 0)
    OVIST_LOG_WARN(kListingTarget, "a clip's filmstrip is left out of its upload", {"clip_id", clip.to_string()});
  auto peaks = list_peaks_with(reader, folder, false);
  if (peaks.until)
    bundles.push_back(DerivativeUpload{DerivativeTargets::ClipPeaks{clip, video_sha256}, std::move(peaks.files)});
  return bundles;
}

}  // namespace ovist_recorder::derivatives
