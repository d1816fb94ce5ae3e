// Comparing paths as this PC's file system sees them: component by component, a trailing
// separator ignored, without touching the disk.
#pragma once

#include <filesystem>

namespace ovist_recorder::fs {

bool path_eq(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `path` is `root` or lies below it.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace ovist_recorder::fs
