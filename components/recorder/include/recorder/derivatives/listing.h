// What a derivative folder holds, read back for the upload queue and worker and for transfers:
// the strip records of a session, its peaks files and how far they reach, and the bundles of
// files that go to the cloud. Missing or damaged files are left out, never an error. Every
// function blocks on the disk; run them on the blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/cloud/derivative_upload.h"
#include "protocol/id.h"
#include "protocol/jobs/segment_strip.h"
#include "protocol/quantities.h"

namespace ovist_recorder::derivatives {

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
// order given; a segment whose record or image cannot be read is left out whole.
DerivativeUpload segment_strips(const std::filesystem::path& folder, const ovist_protocol::SessionId& session,
                                const std::vector<ovist_protocol::SegmentSeq>& seqs);

// A clip's filmstrip bundle (index.json, index.vtt when there, the sheets) when every sheet
// reads, then its peaks bundle when any peaks file reads.
std::vector<DerivativeUpload> manifest(const std::filesystem::path& folder, const ovist_protocol::ClipId& clip,
                                       const std::string& video_sha256);

}  // namespace ovist_recorder::derivatives
