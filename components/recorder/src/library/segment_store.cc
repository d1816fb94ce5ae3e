// Session folders and segment journals on disk.
#include "recorder/library/segment_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "protocol/json.h"
#include "protocol/text/utf8.h"
#include "runtime/files/read_file.h"

namespace ovist_recorder::library::segment_store {
namespace {

using Kind = SegmentIndexError::Kind;

SegmentIndexError io_error(const std::filesystem::path& journal, std::string cause) {
  return SegmentIndexError{Kind::io, fmt::format("i/o on segment index journal {}", journal.string()),
                           {std::move(cause)}};
}

SegmentIndexError empty_error(const std::filesystem::path& journal) {
  return SegmentIndexError{Kind::empty, fmt::format("segment index journal {} is empty", journal.string()), {}};
}

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  if (ovist_protocol::text::valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (n > 0 && i + n <= bytes.size() && ovist_protocol::text::valid_utf8(bytes.substr(i, n))) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

// The kind of a sealed segment the replay refused, by the checks it makes in order.
Kind refusal_kind(const pl::JournalState& state, const pl::SegmentInfo& segment) {
  if (segment.session_id != state.session_id) return Kind::wrong_session;
  if (segment.seq != state.next_seq) return Kind::out_of_order;
  return Kind::starts_before_previous;
}

files::IoError errno_error() { return files::IoError::from_errno(errno); }

// Cuts the file back to `size` bytes and syncs it.
std::expected<void, files::IoError> cut_back(const std::filesystem::path& path, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error());
  std::expected<void, files::IoError> out;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0) out = std::unexpected(errno_error());
  ::close(fd);
  return out;
}

// Creates each missing folder from the first missing ancestor down.
std::expected<void, files::IoError> create_folders(files::FileOps& ops, const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = ops.create_directory(*it, 0755);
    if (!made && made.error().kind != files::IoError::Kind::already_exists) return std::unexpected(made.error());
  }
  return {};
}

}  // namespace

std::string error_text(const SegmentIndexError& error) {
  std::string out = error.text;
  for (const auto& cause : error.causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

JournalFile::~JournalFile() {
  if (fd_ >= 0) (void)ops_->close(fd_);
}

JournalResult<void> JournalFile::append(const pl::Record& record) {
  if (fd_ < 0) return std::unexpected(io_error(path_, "the journal is closed"));
  const std::string line = pl::journal_line(record);
  const off_t before = ::lseek(fd_, 0, SEEK_END);
  auto fail = [&](const files::IoError& e) -> JournalResult<void> {
    // A line never stays half-written: the next record starts on a line of its own.
    if (before >= 0) (void)::ftruncate(fd_, before);
    return std::unexpected(io_error(path_, e.message));
  };
  std::string_view rest = line;
  while (!rest.empty()) {
    auto n = ops_->write(fd_, rest);
    if (!n) return fail(n.error());
    rest.remove_prefix(*n);
  }
  if (auto synced = ops_->sync(fd_); !synced) return fail(synced.error());
  return {};
}

JournalResult<JournalState> read_journal(const std::shared_ptr<files::FileOps>& ops, const std::filesystem::path& path) {
  auto bytes = files::read_regular_file(*ops, path);
  if (!bytes) return std::unexpected(io_error(path, bytes.error().message));
  const std::string_view all = *bytes;
  const std::size_t last_lf = all.rfind('\n');
  const std::size_t complete = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  const bool torn = complete < all.size();

  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < complete;) {
    const std::size_t lf = all.find('\n', pos);
    const std::string_view line = all.substr(pos, lf - pos);
    pos = lf + 1;
    if (!blank(line)) lines.push_back(lossy_utf8(line));
  }
  if (lines.empty()) return std::unexpected(empty_error(path));

  auto invalid = [&](std::size_t number, std::string cause) {
    return SegmentIndexError{Kind::invalid_line,
                             fmt::format("segment index journal {} line {} is invalid", path.string(), number),
                             {std::move(cause)}};
  };
  auto first = ovist_protocol::json::from_json<pl::Record>(lines[0]);
  if (!first) return std::unexpected(invalid(1, first.error().display()));
  const auto* head = first->get<pl::SessionRecord>();
  if (!head) return std::unexpected(empty_error(path));
  pl::JournalState replay;
  replay.session_id = head->session_id;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto record = ovist_protocol::json::from_json<pl::Record>(lines[i]);
    if (!record) return std::unexpected(invalid(i + 1, record.error().display()));
    if (auto applied = replay.apply(*record); !applied) {
      const auto kind = refusal_kind(replay, record->get<pl::SealedRecord>()->segment);
      return std::unexpected(SegmentIndexError{kind, std::move(applied.error()), {}});
    }
  }

  if (torn) {
    if (auto cut = cut_back(path, complete); !cut) return std::unexpected(io_error(path, cut.error().message));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(path, errno_error().message));
  return JournalState{path, JournalFile(ops, fd, path), std::move(replay)};
}

JournalResult<JournalState> open_journal_file(const std::shared_ptr<files::FileOps>& ops,
                                              const ovist_protocol::SessionId& session,
                                              const std::filesystem::path& path) {
  auto fd = ops->create_new(path, 0600);
  if (!fd) {
    if (fd.error().kind == files::IoError::Kind::already_exists)
      return std::unexpected(SegmentIndexError{
          Kind::already_exists, fmt::format("segment index journal {} already exists", path.string()), {}});
    return std::unexpected(io_error(path, fd.error().message));
  }
  JournalFile file(ops, *fd, path);
  if (auto written = file.append(pl::Record{pl::SessionRecord{session}}); !written)
    return std::unexpected(std::move(written.error()));
  pl::JournalState replay;
  replay.session_id = session;
  return JournalState{path, std::move(file), std::move(replay)};
}

MediaResult<JournalState> open_session_files(const std::shared_ptr<files::FileOps>& ops, const std::filesystem::path& dir,
                                             const ovist_protocol::SessionId& session) {
  if (!dir.has_parent_path() || dir.parent_path() == dir)
    return std::unexpected(MediaError{fmt::format("{} is not a session directory", dir.string())});
  auto journal = read_journal(ops, dir / kJournalName);
  if (!journal) return std::unexpected(MediaError{error_text(journal.error())});
  if (journal->replay.session_id != session)
    return std::unexpected(MediaError{fmt::format("{} indexes session {}, not {}", dir.string(),
                                                  journal->replay.session_id.to_string(), session.to_string())});
  return std::move(*journal);
}

MediaResult<JournalState> create_session_files(const std::shared_ptr<files::FileOps>& ops,
                                               const std::filesystem::path& root,
                                               const ovist_protocol::SessionId& session) {
  const auto dir = root / session.to_string();
  if (auto made = create_folders(*ops, dir); !made)
    return std::unexpected(MediaError{fmt::format("cannot create {}: {}", dir.string(), made.error().message)});
  auto journal = open_journal_file(ops, session, dir / kJournalName);
  if (!journal) return std::unexpected(MediaError{error_text(journal.error())});
  // The journal's name in its folder, and the folder in the root, survive a power loss too.
  for (const auto& folder : {dir, root}) {
    if (auto synced = ops->sync_directory(folder); !synced)
      return std::unexpected(MediaError{error_text(io_error(journal->path, synced.error().message))});
  }
  return std::move(*journal);
}

}  // namespace ovist_recorder::library::segment_store
