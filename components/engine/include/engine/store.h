// The byte storage behind a session's segments: where each segment's MP4 file lies, its size,
// byte ranges of it, and its deletion. The segment index deletes evicted segments through it;
// the MP4 reader and the cut read segment bytes through it. Any thread may use a store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "protocol/id.h"
#include "protocol/quantities.h"
#include "runtime/files/file_ops.h"

namespace ovist_engine {

using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;
// The operating system's error of a failed call.
using OsError = ovist_runtime::files::IoError;

// One segment of one session; shown as "<session id>#<seq>".
struct SegmentKey {
  SessionId session_id;
  SegmentSeq seq;

  std::string display() const;
  std::string debug() const;
  bool operator==(const SegmentKey&) const = default;
};

}  // namespace ovist_engine

namespace ovist_engine::store {

struct NotFound {
  SegmentKey key;
};
struct OutOfBounds {
  SegmentKey key;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t size = 0;
};
struct Io {
  SegmentKey key;
  OsError source;
};

struct StoreError {
  std::variant<NotFound, OutOfBounds, Io> value;

  std::string display() const;
  // The texts of the errors below this one, nearest first.
  std::vector<std::string> causes() const;
  std::string debug() const;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

class SegmentStore {
 public:
  virtual ~SegmentStore() = default;
  virtual StoreResult<std::uint64_t> size(const SegmentKey& key) const = 0;
  // The bytes [start, end); nothing partial on failure.
  virtual StoreResult<std::string> read_range(const SegmentKey& key, std::uint64_t start,
                                              std::uint64_t end) const = 0;
  // A missing file counts as deleted.
  virtual StoreResult<void> remove(const SegmentKey& key) const = 0;
  virtual std::filesystem::path path(const SegmentKey& key) const = 0;
  // Makes the segment's file and its name durable, before the index records it as sealed.
  virtual StoreResult<void> sync(const SegmentKey& key) const = 0;
};

// root/<session id>
std::filesystem::path session_dir(const std::filesystem::path& root, const SessionId& session);
// root/<session id>/<seq as at least eight digits>.mp4
std::filesystem::path segment_file(const std::filesystem::path& root, const SegmentKey& key);

// Segments as files in session folders under one root (the library's sessions folder).
class FolderSegmentStore final : public SegmentStore {
 public:
  explicit FolderSegmentStore(std::filesystem::path root,
                              std::shared_ptr<ovist_runtime::files::FileOps> ops = nullptr);

  StoreResult<std::uint64_t> size(const SegmentKey& key) const override;
  StoreResult<std::string> read_range(const SegmentKey& key, std::uint64_t start,
                                      std::uint64_t end) const override;
  StoreResult<void> remove(const SegmentKey& key) const override;
  std::filesystem::path path(const SegmentKey& key) const override;
  StoreResult<void> sync(const SegmentKey& key) const override;

  const std::filesystem::path& root() const { return root_; }
  ovist_runtime::files::FileOps& ops() const { return *ops_; }
  const std::shared_ptr<ovist_runtime::files::FileOps>& shared_ops() const { return ops_; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<ovist_runtime::files::FileOps> ops_;
};

}  // namespace ovist_engine::store
