// What a local copy of a clip left behind when it stopped: up to two partial copies, each a file
// or a folder. Made by the clip copy, carried by its outcome, removed by `remove_partial_copies`.
#pragma once

#include <filesystem>
#include <optional>

namespace ovist_recorder::fs {

struct PartialCopies {
  std::optional<std::filesystem::path> first;
  std::optional<std::filesystem::path> second;
};

}  // namespace ovist_recorder::fs
