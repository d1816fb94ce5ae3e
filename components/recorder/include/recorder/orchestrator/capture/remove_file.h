// Deleting a file the orchestrator no longer wants (a job's stray output, an old thumbnail).
// Any task; blocking for the length of one unlink.
#pragma once

#include <filesystem>

namespace ovist_recorder::orchestrator::capture {

// A file that is already gone is no error; any other failure is logged WARN "cannot remove
// file" {path, err} and never reaches the caller.
void remove_file(const std::filesystem::path& path);

}  // namespace ovist_recorder::orchestrator::capture
