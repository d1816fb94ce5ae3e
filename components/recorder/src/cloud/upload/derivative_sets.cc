// The derivative sets of a streamed session, read from its derivative folder on the blocking pool.
#include "recorder/cloud/upload/derivative_sets.h"

#include "recorder/cloud/client/derivative_upload.h"
#include "recorder/derivatives/folders.h"
#include "recorder/derivatives/listing.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "cloud/upload/log_target.h"

namespace ovist_recorder::cloud::upload::worker {
namespace {

namespace du = library::derivative_uploads;
using ovist_runtime::Task;

// Turns a stored decision into an outcome: success once the library holds it, failed when the
// write did not work.
Task<UploadOutcome> decline(const UploadContext& context, const ovist_protocol::SessionId& session,
                            du::DeclinedDerivatives what) {
  auto declined = co_await du::decline_derivatives(context.lib(), session, what);
  if (!declined) co_return UploadOutcome::failed(declined.error().message());
  co_return UploadOutcome::success();
}

}  // namespace

// Sorts a failed upload into three cases. A 404 or 405 declines all derivatives of the session, a
// 400, 409, 413 or 422 concerns only the set that was offered, and everything else goes to
// outcome_of with nothing declined.
Task<UploadOutcome> decline_session_derivatives(const client::CloudError& error, ovist_protocol::SessionId session,
                                                OfferedDerivatives offered, UploadContext context) {
  const auto* answered = error.answered();
  // An error without an answer gets status 0, which matches neither group and so falls through to
  // outcome_of.
  const auto status = answered ? answered->status : 0;
  std::optional<du::DeclinedDerivatives> declined;
  if (status == 404 || status == 405) {
    declined = du::DeclinedDerivatives::all;
  } else if (status == 400 || status == 409 || status == 413 || status == 422) {
    // A 413 for peaks declines the peaks. The same 413 for strips leaves declined empty: it is
    // logged, nothing is stored here, and the success lets send_derivatives mark those strips as
    // sent.
    if (offered == OfferedDerivatives::peaks) declined = du::DeclinedDerivatives::peaks;
  } else {
    co_return outcome_of(error);
  }
  const std::string_view kind = !declined ? "none" : *declined == du::DeclinedDerivatives::all ? "all" : "peaks";
  OVIST_LOG_INFO(kTarget, "the cloud makes these derivatives itself", {"session_id", session.to_string()},
                 {"err", error.display()}, {"declined", kind});
  if (!declined) co_return UploadOutcome::success();
  co_return co_await decline(context, session, *declined);
}

// Strips go first, then peaks, each only when due. Every part is recorded in the library after its
// own upload, so a failure with the peaks does not undo the strips already marked.
Task<UploadOutcome> send_derivatives(UploadWork::Derivatives work, UploadContext context) {
  const auto session = work.work.session_id;
  auto dir = co_await library::sessions::session_dir(context.lib(), session);
  if (!dir) co_return UploadOutcome::failed(dir.error().message());
  std::optional<std::filesystem::path> folder;
  if (*dir) folder = derivatives::session_folder_of_dir(**dir, session);
  // Neither set can be read without a folder, so the session's derivatives are declined as a whole
  // instead of being tried again.
  if (!folder) co_return co_await decline(context, session, du::DeclinedDerivatives::all);

  if (!work.work.strips.empty()) {
    auto reading = context.pool().spawn(
        [folder = *folder, session, strips = work.work.strips] { return derivatives::segment_strips(folder, session, strips); });
    auto strips = co_await reading.join();
    if (!strips) co_return UploadOutcome::failed(strips.error().message());
    if (!strips->files.empty()) {
      auto set = std::move(strips->target);
      auto files = std::move(strips->files);
      auto sent = co_await client::upload_with_plan(context.client, std::move(set), std::move(files),
                                                    context.control().pacer());
      if (!sent) {
        auto declined = co_await decline_session_derivatives(sent.error(), session, OfferedDerivatives::none, context);
        // Any outcome but success leaves before the marking below, so the strips are not recorded
        // as sent.
        if (declined.kind != UploadOutcome::Kind::success) co_return declined;
      }
    }
    // Also reached when the listing held no files or the cloud refused the set: the strips named
    // in the work are then settled too. The whole list from the work is marked, not just the
    // strips that had a file.
    auto marked = co_await du::mark_strip_sent(context.lib(), session, work.work.strips);
    if (!marked) co_return UploadOutcome::failed(marked.error().message());
  }

  if (work.work.peaks_due != du::PeaksDue::none) {
    const bool final = work.work.peaks_due == du::PeaksDue::final;
    auto reading = context.pool().spawn(
        [folder = *folder, session, final] { return derivatives::peaks_listing(folder, session, final); });
    auto peaks = co_await reading.join();
    if (!peaks) co_return UploadOutcome::failed(peaks.error().message());
    // The job worked but there are no peaks to send; this declines the peaks alone, unlike a
    // failed job, which gives a failed outcome.
    if (!*peaks) co_return co_await decline(context, session, du::DeclinedDerivatives::peaks);
    const auto* covered = (*peaks)->target.get<derivatives::DerivativeTargets::SessionPeaks>();
    if (!covered) co_return UploadOutcome::failed("peaks read as another set");
    // Copied out before the target is moved on the next line, because covered points into that
    // target.
    const auto until = covered->until;
    auto set = std::move((*peaks)->target);
    auto files = std::move((*peaks)->files);
    auto sent = co_await client::upload_with_plan(context.client, std::move(set), std::move(files),
                                                  context.control().pacer());
    if (!sent) co_return co_await decline_session_derivatives(sent.error(), session, OfferedDerivatives::peaks, context);
    // Records how far the listing that was sent really reached, together with whether it was the
    // final one, and only after the upload succeeded.
    auto stored = co_await du::set_peaks_sent(context.lib(), session, until, final);
    if (!stored) co_return UploadOutcome::failed(stored.error().message());
  }
  co_return UploadOutcome::success();
}

}  // namespace ovist_recorder::cloud::upload::worker
