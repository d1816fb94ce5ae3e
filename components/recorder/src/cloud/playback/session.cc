// The session task: the relay at once without a direct peer, else the direct path; then the
// ending steps, on every path.
#include "recorder/cloud/playback/session.h"

#include <fmt/format.h>

#include "protocol/json.h"
#include "protocol/settings/playback_reports.h"
#include "recorder/cloud/playback/direct_session.h"
#include "recorder/cloud/playback/requests.h"
#include "recorder/cloud/playback/work_folder.h"
#include "runtime/log.h"
#include "cloud/playback/log_target.h"

namespace ovist_recorder::cloud::playback {
namespace {

namespace ps = ovist_protocol::settings;

// POST "/playbacks/{id}/fail" with the reason.
ovist_runtime::Task<client::CloudResult<void>> report_failure(const client::CloudClient& client,
                                                              const ovist_protocol::PlaybackId& playback_id,
                                                              RelayFailure reason) {
  std::string method = "POST";
  std::string path = fmt::format("/playbacks/{}/fail", playback_id.to_string());
  std::string body = ovist_protocol::json::to_json(ps::PlaybackFailReport{reason});
  co_return co_await send_report(client, std::move(method), std::move(path), std::move(body));
}

// Counts the playback among the running ones for as long as it lives.
class Counted {
 public:
  explicit Counted(upload::UploadControl& uploads) : uploads_(uploads) { uploads_.playback_started(); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { uploads_.playback_ended(); }

 private:
  upload::UploadControl& uploads_;
};

}  // namespace

RelayJob relay_job(const PlaybackSession& session) {
  return RelayJob{.client = session.client,
                  .pacer = session.cloud->pacer(),
                  .pieces = session.pieces,
                  .stop = session.stop,
                  .playback_id = session.playback_id,
                  .clock = session.cloud->clock(),
                  .pool = &session.cloud->blocking()};
}

ovist_runtime::Task<void> session(PlaybackSession session) {
  const auto cloud = session.cloud;
  const Counted counted(*cloud->uploads());
  std::optional<RelayFailure> result;
  if (!session.direct) {
    session.control.close();
    const RelayJob job = relay_job(session);
    result = co_await relay_pieces(job, 0);
  } else {
    result = co_await direct::run_session(session);
  }

  cloud->playbacks().remove(session.playback_id, session.ticket);
  if (session.work_folder) {
    auto removing = cloud->blocking().spawn([folder = *session.work_folder] { (void)remove_work_folder(folder); });
    (void)co_await removing.join();
  }
  if (result) {
    auto told = co_await report_failure(session.client, session.playback_id, *result);
    if (!told)
      OVIST_LOG_WARN(kTarget, "telling the cloud a playback failed did not work",
                     {"playback_id", session.playback_id.to_string()}, {"err", told.error().display()});
  }
}

}  // namespace ovist_recorder::cloud::playback
