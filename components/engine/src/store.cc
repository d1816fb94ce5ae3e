// The folder segment store: one MP4 file a segment, in its session's folder.
#include "engine/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "debug_form.h"
#include "overload.h"
#include "runtime/files/footage_file.h"

namespace ovist_engine {

std::string SegmentKey::display() const { return fmt::format("{}#{}", session_id.to_string(), seq.value); }

std::string SegmentKey::debug() const {
  return fmt::format("SegmentKey {{ session_id: {}, seq: {} }}", debug::session(session_id), debug::seq(seq));
}

}  // namespace ovist_engine

namespace ovist_engine::store {

namespace {

// ENOENT becomes NotFound, so callers can tell a missing segment from a failing disk; any other
// errno keeps its system error inside Io.
StoreError from_errno(const SegmentKey& key, int err) {
  if (err == ENOENT) return StoreError{NotFound{key}};
  return StoreError{Io{key, OsError::from_errno(err)}};
}

}  // namespace

std::string StoreError::display() const {
  return std::visit(Overload{
                        [](const NotFound& e) { return fmt::format("segment {} not found", e.key.display()); },
                        [](const OutOfBounds& e) {
                          return fmt::format("byte range {}..{} is outside segment {} ({} bytes)", e.start, e.end,
                                             e.key.display(), e.size);
                        },
                        [](const Io& e) { return fmt::format("i/o on segment {}", e.key.display()); },
                    },
                    value);
}

// display() leaves the system's message out of an Io error, so it is handed over here; the other
// two kinds carry no underlying cause and give an empty list.
std::vector<std::string> StoreError::causes() const {
  if (const auto* io = std::get_if<Io>(&value)) return {io->source.message};
  return {};
}

std::string StoreError::debug() const {
  return std::visit(Overload{
                        [](const NotFound& e) { return fmt::format("NotFound {{ key: {} }}", e.key.debug()); },
                        [](const OutOfBounds& e) {
                          return fmt::format("OutOfBounds {{ key: {}, start: {}, end: {}, size: {} }}",
                                             e.key.debug(), e.start, e.end, e.size);
                        },
                        [](const Io& e) {
                          return fmt::format("Io {{ key: {}, source: {} }}", e.key.debug(), debug::os(e.source));
                        },
                    },
                    value);
}

std::filesystem::path session_dir(const std::filesystem::path& root, const SessionId& session) {
  return root / session.to_string();
}

// The sequence number is padded to eight digits, so seq 42 gives 00000042.mp4 and names sort in
// sequence order; from 100000000 on the name simply grows longer.
std::filesystem::path segment_file(const std::filesystem::path& root, const SegmentKey& key) {
  return session_dir(root, key.session_id) / fmt::format("{:08}.mp4", key.seq.value);
}

// A null ops selects the POSIX implementation. remove and sync go through ops_, while size and
// read_range do not use it.
FolderSegmentStore::FolderSegmentStore(std::filesystem::path root,
                                       std::shared_ptr<ovist_runtime::files::FileOps> ops)
    : root_(std::move(root)), ops_(ops ? std::move(ops) : std::make_shared<ovist_runtime::files::PosixFileOps>()) {}

std::filesystem::path FolderSegmentStore::path(const SegmentKey& key) const { return segment_file(root_, key); }

StoreResult<std::uint64_t> FolderSegmentStore::size(const SegmentKey& key) const {
  struct stat st {};
  if (::stat(path(key).c_str(), &st) != 0) return std::unexpected(from_errno(key, errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads the half-open range start..end. For a 100-byte segment, 90..100 returns ten bytes,
// 100..100 an empty string and 90..101 OutOfBounds; a range is not cut down to fit.
StoreResult<std::string> FolderSegmentStore::read_range(const SegmentKey& key, std::uint64_t start,
                                                        std::uint64_t end) const {
  auto opened = ovist_runtime::files::open_footage(path(key));
  if (!opened) {
    if (opened.error().kind == OsError::Kind::not_found) return std::unexpected(StoreError{NotFound{key}});
    return std::unexpected(StoreError{Io{key, std::move(opened.error())}});
  }
  const ovist_runtime::files::FootageFile& fd = *opened;
  struct stat st {};
  // The size comes from the open descriptor, so the bounds check and the reads concern the same
  // file even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(from_errno(key, errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Past this check end - start cannot wrap, and the buffer is no larger than the file.
  if (end < start || end > size) return std::unexpected(StoreError{OutOfBounds{key, start, end, size}});
  std::string out(end - start, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may deliver less than asked, so the next turn continues at start + done: with 4096 of
    // 10000 bytes read, it asks for 5904 more.
    const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(from_errno(key, errno));
    // End of file inside the range means the file shrank after fstat; without this return the loop
    // would never end, as done stops growing.
    if (n == 0) {
      return std::unexpected(StoreError{Io{key, OsError{OsError::Kind::other, "failed to fill whole buffer"}}});
    }
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// A file that is already gone counts as removed, so the call can be repeated.
StoreResult<void> FolderSegmentStore::remove(const SegmentKey& key) const {
  auto removed = ops_->remove(path(key));
  if (removed || removed.error().kind == OsError::Kind::not_found) return {};
  return std::unexpected(StoreError{Io{key, removed.error()}});
}

StoreResult<void> FolderSegmentStore::sync(const SegmentKey& key) const {
  const auto file = path(key);
  auto opened = ops_->open_read(file);
  if (!opened) {
    if (opened.error().kind == OsError::Kind::not_found) return std::unexpected(StoreError{NotFound{key}});
    return std::unexpected(StoreError{Io{key, opened.error()}});
  }
  const int fd = *opened;
  auto synced = ops_->sync(fd);
  // Closing comes before either result is looked at, so a failed sync does not leak the
  // descriptor; if both fail, the sync error is reported.
  auto closed = ops_->close(fd);
  if (!synced) return std::unexpected(StoreError{Io{key, synced.error()}});
  if (!closed) return std::unexpected(StoreError{Io{key, closed.error()}});
  // Flushing a file does not guarantee that its directory entry reaches the disk, so the session
  // folder is synced too, after the contents.
  if (auto dir = ops_->sync_directory(file.parent_path()); !dir) return std::unexpected(StoreError{Io{key, dir.error()}});
  return {};
}

}  // namespace ovist_engine::store
