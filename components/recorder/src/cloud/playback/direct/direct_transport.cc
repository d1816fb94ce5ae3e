// The direct sender. File reads go to the blocking pool one chunk at a time, the next chunk read
// while the current one waits for the pacer and the queue's slot.
#include "recorder/cloud/playback/direct/direct_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "protocol/text/utf8.h"
#include "runtime/files/footage_file.h"
#include "runtime/files/io_error.h"
#include "runtime/log.h"
#include "cloud/playback/direct/log_target.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

namespace ps = ovist_protocol::settings;
using ovist_runtime::files::IoError;
using ovist_runtime::files::IoResult;

// Sends recorded pieces over the direct channel and confirms their delivery at the end. send_piece
// announces a piece in a text message, then passes its bytes on as binary chunks: ChunkReader
// reads them on the blocking pool, the pacer spaces them and wait_room queues them. finish queues
// the end message and follows the channel's status until everything queued has been written and
// acknowledged.
struct PieceFile {
  int fd = -1;
  explicit PieceFile(int f) : fd(f) {}
  PieceFile(const PieceFile&) = delete;
  PieceFile& operator=(const PieceFile&) = delete;
  ~PieceFile() { ::close(fd); }
};

using Bytes = std::vector<std::uint8_t>;

IoResult<std::shared_ptr<PieceFile>> open_piece(const std::filesystem::path& path) {
  auto opened = ovist_runtime::files::open_footage(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::make_shared<PieceFile>(opened->release());
}

// Up to `n` bytes from `offset`: fewer only where the file ends.
IoResult<Bytes> read_chunk(const PieceFile& file, std::uint64_t offset, std::size_t n) {
  Bytes out(n);
  std::size_t got = 0;
  while (got < n) {
    // pread may return less than asked, hence the loop, and it takes its own offset, so no shared
    // file position is involved.
    const ssize_t r = ::pread(file.fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

IoError ended_early(std::uint64_t held, std::uint64_t bytes) {
  return IoError::invalid_data(fmt::format("the file holds {} of the piece's {} bytes", held, bytes));
}

// Every failure to open or read ends as not_on_pc; the cause itself goes only to the log. The path
// is made valid UTF-8 first, as a file name may hold any bytes.
PieceOutcome unreadable(const std::filesystem::path& path, const IoError& error) {
  OVIST_LOG_WARN(kTarget, "reading a playback piece failed", {"path", ovist_protocol::text::lossy_utf8(path.string())},
                 {"err", error.message});
  return PieceOutcome::failed(RelayFailure::not_on_pc);
}

// Keeps one read in flight, so a piece of any size needs memory for about two chunks: the one
// being sent and the one being read.
class ChunkReader {
 public:
  ChunkReader(ovist_runtime::BlockingPool& pool, std::shared_ptr<PieceFile> file) : pool_(pool), file_(std::move(file)) {}

  // Starts reading `n` bytes from `offset`; one read at a time.
  void ahead(std::uint64_t offset, std::size_t n) {
    // The job holds its own reference to the file, so the descriptor stays open if send_piece
    // returns while a read is still running.
    next_ = pool_.spawn([file = file_, offset, n] { return read_chunk(*file, offset, n); });
  }
  // The bytes of the read started last.
  ovist_runtime::Task<IoResult<Bytes>> take() {
    // Needs an earlier ahead(): `next_` is empty before the first one and after each take.
    auto joined = co_await next_->join();
    next_.reset();
    if (!joined) co_return std::unexpected(IoError::invalid_data(joined.error().message()));
    co_return std::move(*joined);
  }

 private:
  ovist_runtime::BlockingPool& pool_;
  std::shared_ptr<PieceFile> file_;
  std::optional<ovist_runtime::JoinHandle<IoResult<Bytes>>> next_;
};

}  // namespace

ovist_runtime::Task<PieceOutcome> DirectTransport::send_piece(const LocalPiece& piece) {
  const ps::PlaybackChannelMessage announce{ps::PieceMessage{piece.piece}};
  const auto announced = co_await send_message(channel_, announce);
  if (announced.kind != PieceOutcome::Kind::sent) co_return announced;

  auto opening = pool_.spawn([path = piece.file] { return open_piece(path); });
  auto opened = co_await opening.join();
  // Two results are nested here: the outer one says whether the pool's job ran, the inner one
  // whether the file opened.
  if (!opened) co_return unreadable(piece.file, IoError::invalid_data(opened.error().message()));
  if (!*opened) co_return unreadable(piece.file, opened->error());

  const std::uint64_t bytes = piece.piece.bytes;
  ChunkReader reader(pool_, std::move(**opened));
  std::uint64_t offset = 0;
  // An empty piece starts no read and skips the loop, so it is only announced.
  if (bytes > 0) reader.ahead(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kChunk)));
  while (offset < bytes) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - offset, kChunk));
    auto read = co_await reader.take();
    if (!read) co_return unreadable(piece.file, read.error());
    // The viewer was told the size in the announcement, so a shorter file fails the piece.
    if (read->size() < chunk) co_return unreadable(piece.file, ended_early(offset + read->size(), bytes));
    // A piece of two and a half chunks is read as one, one and a half; on the last, offset + chunk
    // equals `bytes` and no further read starts.
    if (offset + chunk < bytes)
      reader.ahead(offset + chunk, static_cast<std::size_t>(std::min<std::uint64_t>(bytes - offset - chunk, kChunk)));

    co_await pacer_->take(chunk);
    ChannelWrite write{true, std::move(*read)};
    const auto handed = co_await wait_room(channel_, std::move(write));
    if (handed.kind != PieceOutcome::Kind::sent) co_return handed;
    offset += chunk;
    // Counts bytes once they are queued, which is before the driver has written them.
    progress_.sent_bytes += chunk;

    if (progress_.clock->now() - progress_.last_report >= kReportEvery) {
      const auto reported = co_await report_progress(progress_, false);
      // Other report outcomes do not interrupt the piece.
      if (reported == ReportOutcome::cloud_stopped) co_return PieceOutcome::stopped();
    }
  }
  co_return PieceOutcome::sent();
}

ovist_runtime::Task<PieceOutcome> DirectTransport::finish() {
  const ps::PlaybackChannelMessage end{ps::PlaybackChannelMessage::End{}};
  const auto ended = co_await send_message(channel_, end);
  if (ended.kind != PieceOutcome::Kind::sent) co_return ended;

  // Both halves are needed, since nothing is buffered while a message still sits in the queue. A
  // piece of two chunks makes four messages with its announcement and the end, so `written` has to
  // reach 4.
  const auto written_out = [this](const ChannelStatus& s) { return s.written >= channel_.queued && s.buffered == 0; };
  // Marks this status as seen, so changed() waits for a newer one and an update in between is not
  // missed.
  ChannelStatus last = *channel_.status.borrow_and_update();
  while (is_live(last.state) && !written_out(last)) {
    auto changed = co_await channel_.status.changed();
    last = *channel_.status.borrow_and_update();
    // No more updates can come; the status just read is the final one and decides below.
    if (!changed) break;
  }
  // Every message written and none left unacknowledged is a delivery, whatever the connection
  // did next: a viewer may close the moment it has the last byte.
  if (written_out(last)) {
    delivered_ = true;
    co_return PieceOutcome::sent();
  }
  if (last.state == ChannelState::stopped) co_return PieceOutcome::stopped();
  co_return PieceOutcome::failed(RelayFailure::send_failed);
}

}  // namespace ovist_recorder::cloud::playback::direct
