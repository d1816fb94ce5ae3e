// Where new footage goes and which known volume holds a path: the record volume's root for
// clips, thumbnails and exports, and the volume of a new placement. Orchestrator task only.
#pragma once

#include <filesystem>
#include <optional>

#include "protocol/id.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;

// The claimed record volume when it is online, else the first online volume, else the library
// folder.
std::filesystem::path record_volume_root(const Orchestrator& o);

// The known volume whose root holds the path (the longest root; the later of two equal ones),
// else the record volume (claimed, else the first online), else none.
std::optional<ovist_protocol::VolumeId> volume_for_path(const Orchestrator& o, const std::filesystem::path& path);

}  // namespace ovist_recorder::orchestrator
