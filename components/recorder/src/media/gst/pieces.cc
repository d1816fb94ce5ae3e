// Pieces of an existing file.
#include "recorder/media/gst/pieces.h"

#include <fmt/format.h>

#include <system_error>

#include "engine/errors.h"
#include "engine/media/job_error.h"
#include "engine/pieces.h"
#include "runtime/files/io_error.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::media::gst {
namespace {

// Keeps cancellation as its own kind, so callers can tell a stopped job from a failed one. Other
// errors become a job error carrying the text of the whole chain.
MediaError cut_failed(ovist_engine::cut::CutError error) {
  auto job = ovist_engine::media::JobError::from_cut(std::move(error));
  if (job.is<ovist_engine::media::JobError::Cancelled>()) return MediaError{MediaError::Kind::cancelled, job.display()};
  return MediaError::job(ovist_engine::error_chain_text(job));
}

}  // namespace

// Plans the pieces, creates the output folder, then cuts. Planning comes first so that a source or
// length the planner rejects leaves no folder behind.
MediaResult<JobOutput> make_pieces(const MediaJobs::MakePieces& job, const CancelFlag& cancel,
                                   std::shared_ptr<ovist_runtime::files::FileOps> files) {
  auto planned = ovist_engine::cut::plan_pieces(job.source, job.start.value, job.first_length.value,
                                                job.later_length.value);
  if (!planned) return std::unexpected(cut_failed(std::move(planned.error())));
  // A request may come without a file seam. The plain calls are put in before the folder is
  // created, because the next step dereferences the pointer, and the cut then writes through the
  // same object.
  if (!files) files = std::make_shared<ovist_runtime::files::PosixFileOps>();
  if (auto made = ovist_runtime::files::create_directories(*files, job.output, ovist_runtime::files::kFootageFolderMode);
      !made) {
    return std::unexpected(
        MediaError::job(fmt::format("cut failed: i/o on {}: {}", job.output.string(), made.error().message)));
  }
  // The cutter gets the same source and start that the plan was made from; a different start would
  // not fit the planned pieces.
  auto written = ovist_engine::cut::cut_pieces(job.source, job.start.value, *planned, job.output, cancel,
                                               ovist_engine::cut::WriteOptions{files});
  if (!written) return std::unexpected(cut_failed(std::move(written.error())));
  // The pieces are returned in the order the cutter wrote them, each with its own start, end and
  // size.
  JobOutputs::Pieces pieces;
  for (auto& piece : *written)
    pieces.pieces.push_back(JobOutputs::Piece{std::move(piece.path),
                                              ovist_protocol::library::MediaRange{piece.start, piece.end}, piece.size});
  return JobOutput(std::move(pieces));
}

}  // namespace ovist_recorder::media::gst
