// Builds only where the orchestrator's inbox answers the command COMMAND when its row names the
// answerer ANSWERER: `ask` asks through `ask_as` with the answerer of the command's row, so a row
// that moves a command away from the orchestrator fails to build at each ask of it in the same
// way. The build gives the sentence.
#include "recorder/inbox/ask.h"

namespace orchestrator = ovist_recorder::orchestrator;
namespace api = ovist_protocol::api;

api::CommandError other_body(const api::ResponseBody&) { return api::CommandError::internal("another body"); }

ovist_runtime::Task<orchestrator::Asked<api::commands::COMMAND>> asked(const orchestrator::OrchestratorHandle& handle) {
  return orchestrator::ask_as<ovist_recorder::commands::Answerer::ANSWERER>(handle, api::commands::COMMAND{},
                                                                           other_body);
}
