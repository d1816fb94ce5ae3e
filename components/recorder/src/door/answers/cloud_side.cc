// The cloud side's one answer that depends on its caller: from the cloud, `uploadDiagnostics` is
// carried out before it is answered; a local client's only wakes the diagnostics upload.
#include "recorder/cloud/sync/diagnostics.h"
#include "recorder/door/answers.h"

namespace ovist_recorder::door::answers {

namespace {

Answer upload_diagnostics_now(std::shared_ptr<cloud::CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator) {
  auto done = co_await cloud::connector::upload_diagnostics(std::move(cloud), std::move(orchestrator));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return ovist_protocol::api::ResponseBody(ovist_protocol::api::bodies::Empty{});
}

}  // namespace

Answer answer(By<Answerer::cloud_side>, const Answerers& a, Caller caller, cmd::UploadDiagnostics c) {
  // The cloud's own answer, or not in this build.
  if (!a.cloud || caller == Caller::local)
    return answer<cmd::UploadDiagnostics>(By<Answerer::cloud_side>{}, a, caller, std::move(c));
  return upload_diagnostics_now(a.cloud, a.orchestrator);
}

}  // namespace ovist_recorder::door::answers
