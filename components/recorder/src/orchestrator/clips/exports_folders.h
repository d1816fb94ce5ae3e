// The folders a job of this recorder may have written to: the record volume, the library folder
// (the one started with and the stored one) and each connected volume, and the exports folder of
// each. Read by the start-up clean-ups of session downloads, given-up exports and the passing
// copies of media jobs. Orchestrator task only.
#pragma once

#include <filesystem>
#include <set>

#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

std::set<std::filesystem::path> footage_roots(Orchestrator& state);
std::set<std::filesystem::path> exports_folders(Orchestrator& state);

}  // namespace ovist_recorder::orchestrator::clips
