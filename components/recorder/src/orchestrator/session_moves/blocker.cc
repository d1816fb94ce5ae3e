// What keeps a session from switching folders, and removing a copy nobody will use.
#include <filesystem>
#include <vector>

#include "recorder/orchestrator/removals.h"
#include "recorder/library/clips.h"
#include "recorder/orchestrator/capture/slot.h"
#include "recorder/orchestrator/derivatives.h"
#include "recorder/orchestrator/session_moves.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::session_moves {

namespace jobs = ovist_protocol::jobs;

ovist_runtime::Task<std::optional<std::string>> blocker(OrchestratorServices& services, CaptureState& capture_state,
                                                        DerivativeState& derivative_state,
                                                        ovist_protocol::SessionId session) {
  if (const auto* r = capture::running(capture_state); r && r->session_id == session)
    co_return std::string("its capture is running");
  if (capture_state.captures.contains(session)) co_return std::string("its capture is draining");
  if (capture_state.segment_indexes.is_open(session)) co_return std::string("its media is open");
  if (derivative_runs::has_work(derivative_state.derivatives,
                                jobs::DerivativeOwner{jobs::DerivativeOwner::Session{session}}))
    co_return std::string("its derivatives are being made");
  auto pending = co_await library::clips::pending_ranges(services.library, session);
  if (!pending || !pending->empty()) co_return std::string("clips are still being cut from it");
  co_return std::nullopt;
}

void remove_unused_copy(OrchestratorServices& services, TransferState& transfer_state, messages::MovedSessionPaths copy) {
  std::vector<std::filesystem::path> folders;
  folders.push_back(std::move(copy.session_dir));
  if (copy.derivatives_dir) folders.push_back(std::move(*copy.derivatives_dir));
  for (auto& folder : folders)
    remove_folder_later(services, transfer_state, std::move(folder), [](const std::string& err) {
      OVIST_LOG_WARN("ovist_recorder::orchestrator::session_moves", "cannot remove an unused session copy", {"err", err});
    });
}

}  // namespace ovist_recorder::orchestrator::session_moves
