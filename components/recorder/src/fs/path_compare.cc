/*
 * Compares paths component by component as written, without looking at the disk, so links and `..`
 * are not resolved and `/a/b/` equals `/a/b`.
 */
#include "recorder/fs/path_compare.h"

#include <algorithm>
#include <vector>

namespace ovist_recorder::fs {
namespace {

// The path's components without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

}  // namespace

bool path_eq(const std::filesystem::path& a, const std::filesystem::path& b) { return components(a) == components(b); }

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto inner = components(path), outer = components(root);
  // An empty root holds nothing. A path lies under itself, and `/a/bc` is not under `/a/b`.
  if (outer.empty() || inner.size() < outer.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace ovist_recorder::fs
