// Every exports folder a job of this recorder may have written to: the record volume's, the
// library folder's (the one started with and the stored one) and each connected volume's. Read
// by the start-up clean-ups of session downloads and given-up exports. Orchestrator task only.
#pragma once

#include <filesystem>
#include <set>

#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

std::set<std::filesystem::path> exports_folders(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::clips
