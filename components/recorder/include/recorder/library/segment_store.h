// The session folders and their segment journals (index.jsonl), and the cache that hands every
// holder of a session the one open index. The index, its journal's creation and its replay are
// the media engine's; this adds the folder steps, the session check and the "session media"
// failures.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/index.h"
#include "protocol/id.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::library::segment_store {

using ovist_engine::index::SegmentIndex;
using ovist_engine::index::SegmentIndexError;

// The error's text, then ": " and each cause in turn.
std::string error_text(const SegmentIndexError& error);

// A failure of the cache's operations: "session media: {message}".
struct MediaError {
  std::string message;
  std::string text() const { return "session media: " + message; }
  bool operator==(const MediaError&) const = default;
};
template <class T>
using MediaResult = std::expected<T, MediaError>;

// The indexes open at the moment, by session. Entries never keep an index alive; dead ones are
// removed before every insert. Used from one task only (the orchestrator's), so it has no lock.
class SegmentIndexes {
 public:
  explicit SegmentIndexes(std::shared_ptr<files::FileOps> ops = nullptr);

  // The index held for the session if any (the folder is then not looked at), else one replayed
  // from the folder's journal, over a segment store rooted at the folder's parent.
  MediaResult<std::shared_ptr<SegmentIndex>> open_session_dir(const std::filesystem::path& dir,
                                                              const ovist_protocol::SessionId& session);
  // `root`/<session>/ and its journal; the folder, the root and the journal are synced.
  MediaResult<std::shared_ptr<SegmentIndex>> create_session_dir(const std::filesystem::path& root,
                                                                const ovist_protocol::SessionId& session,
                                                                std::optional<ovist_protocol::MediaTime> retention);

  std::size_t entries() const { return entries_.size(); }
  // Whether some holder still keeps the session's index (its media is open).
  bool is_open(const ovist_protocol::SessionId& session) const;

 private:
  std::shared_ptr<SegmentIndex> insert(const ovist_protocol::SessionId& session, std::shared_ptr<SegmentIndex> index);

  std::shared_ptr<files::FileOps> ops_;
  std::unordered_map<ovist_protocol::SessionId, std::weak_ptr<SegmentIndex>> entries_;
};

}  // namespace ovist_recorder::library::segment_store
