// What a derivative folder holds, read back for the upload queue and worker and for transfers:
// the strip records of a session, its peaks files and how far they reach, and the bundles of
// files that go to the cloud. Missing or damaged files are left out, never an error. Every
// function blocks on the disk; run them on the blocking pool.
//
// The folder is not trusted: each call reads only regular files (a link, a FIFO or a device at a
// name is left out unread), each file once however often a record names it, within the caps
// below; what the caps or the file type leave out is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/cloud/derivative_upload.h"
#include "protocol/id.h"
#include "protocol/jobs/segment_strip.h"
#include "protocol/quantities.h"

namespace ovist_recorder::derivatives {

// The largest record read (index.json, index.vtt, a strip record): the index of a day's clip
// strip is about 10 MiB.
inline constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{16} << 20;
// The largest image or peaks file read: a track's level-1000 peaks of 18 hours.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{128} << 20;
// What one call reads in all, each file it opens counted as at least kMinFileCharge; past it
// the rest is left out.
inline constexpr std::uint64_t kMaxListingBytes = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kMinFileCharge = 4096;

// A file of a derivative folder: its path inside the folder with '/' separators, and its bytes.
struct DerivativeFile {
  std::string file;
  std::string bytes;
  bool operator==(const DerivativeFile&) const = default;
};

struct PeaksListing {
  std::vector<DerivativeFile> files;
  // The least time the listed files cover; none when no file was read.
  std::optional<ovist_protocol::MediaTime> until;
};

// What an upload bundle is for: the set it goes up as.
using DerivativeTargets = ovist_protocol::cloud::DerivativeTargetKinds;
using DerivativeTarget = ovist_protocol::cloud::DerivativeTarget;

struct DerivativeUpload {
  DerivativeTarget target;
  std::vector<DerivativeFile> files;
};

// The sequence numbers of the strip records in <folder>/filmstrip ("{seq:08}.json"), ascending.
std::vector<ovist_protocol::SegmentSeq> list_strips(const std::filesystem::path& folder);

// The version-2 peaks files in <folder>/peaks ("{track}-{level}.dat"), in name order, each read
// whole under a shared file lock; with `only_level_100` just the level-100 files.
PeaksListing list_peaks(const std::filesystem::path& folder, bool only_level_100);

// How far the level-100 peaks reach.
std::optional<ovist_protocol::MediaTime> peaks_summary(const std::filesystem::path& folder);

// A session's peaks files as one bundle; none when no file was read.
std::optional<DerivativeUpload> peaks_listing(const std::filesystem::path& folder,
                                              const ovist_protocol::SessionId& session, bool all_levels);

// The strip image (when the record names one) and then the record of each segment, in the
// order given, each segment once; a segment whose record or image cannot be read is left out
// whole, and an image that several records name is bundled once.
DerivativeUpload segment_strips(const std::filesystem::path& folder, const ovist_protocol::SessionId& session,
                                const std::vector<ovist_protocol::SegmentSeq>& seqs);

// A clip's filmstrip bundle (index.json, index.vtt when there, each sheet once in the order the
// index first names it) when every sheet reads, then its peaks bundle when any peaks file reads.
std::vector<DerivativeUpload> manifest(const std::filesystem::path& folder, const ovist_protocol::ClipId& clip,
                                       const std::string& video_sha256);

}  // namespace ovist_recorder::derivatives
