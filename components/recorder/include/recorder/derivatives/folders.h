// Where the derivatives of a session or a clip lie: <library root>/derivatives/{sessions,clips}/<id>,
// the library root being two levels above a session folder or a clip file. Used by the local
// API's derivative routes and by the derivative orchestration.
#pragma once

#include <filesystem>
#include <optional>

#include "protocol/id.h"
#include "protocol/jobs/derivative_owner.h"
#include "recorder/library/error.h"
#include "recorder/library/library.h"
#include "runtime/task.h"

namespace ovist_recorder::derivatives {

using ovist_protocol::ClipId;
using ovist_protocol::SessionId;
using ovist_protocol::jobs::DerivativeOwner;

// Path joins only.
std::filesystem::path session_folder(const std::filesystem::path& library_root, const SessionId& session);
std::filesystem::path clip_folder(const std::filesystem::path& library_root, const ClipId& clip);

// The derivative folder of the library two levels above the given path; none when the path
// has fewer than two ancestors.
std::optional<std::filesystem::path> session_folder_of_dir(const std::filesystem::path& session_dir,
                                                           const SessionId& session);
std::optional<std::filesystem::path> clip_folder_of_file(const std::filesystem::path& clip_file, const ClipId& clip);

// The owner's derivative folder through the library: from the session's recorded folder, or
// from the clip's file. None for an unknown owner, a clip without a file, or a path too short;
// the library's error as it came.
ovist_runtime::Task<library::LibraryResult<std::optional<std::filesystem::path>>> folder_for(library::Library lib,
                                                                                              DerivativeOwner owner);

}  // namespace ovist_recorder::derivatives
