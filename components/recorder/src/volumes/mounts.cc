// The mount table and the removable-root rules over it.
#include "recorder/volumes/mounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "protocol/text/path_components.h"

namespace ovist_recorder::volumes {
namespace {

// Bounds how many other roots a caller has to try; read_marker_at reads a marker file under each
// one until a match turns up.
constexpr std::size_t kMaxCandidates = 24;

// How many leading components make the removable root of a path with these components; 0 when
// the path has no such root.
std::size_t root_length(const std::vector<std::string_view>& c) {
  // /media/user/CARD/footage gives 3, so its root is /media/user/CARD; /media/user alone has two
  // components, matches no rule and gives 0.
  if (c.size() >= 3 && c[0] == "media") return 3;
  if (c.size() >= 4 && c[0] == "run" && c[1] == "media") return 4;
  if (c.size() >= 2 && c[0] == "mnt") return 2;
  return 0;
}

// "/" before each of the first `n` components.
std::string absolute(const std::vector<std::string_view>& c, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += '/';
    out += c[i];
  }
  return out;
}

// A mount point that is itself a removable root, not a folder below one.
bool is_removable_root(std::string_view mount_point) {
  if (mount_point.empty() || mount_point.front() != '/') return false;
  const auto c = ovist_protocol::text::path_components(mount_point);
  const std::size_t n = root_length(c);
  // /mnt/card passes; /mnt/card/sub also has n = 2 but three components, so a mount below a root
  // is refused.
  return n != 0 && n == c.size();
}

// Undoes the octal escapes the kernel writes for characters such as a space: \040 becomes 0 * 64 +
// 4 * 8 + 0 = 32.
std::string decode(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // A first digit of at most 3 keeps the value within one byte: \377 is 255. Anything else is
      // copied as it stands.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> ProcMountTable::mount_points() {
  // direct read: a file of the kernel (/proc/self/mountinfo)
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  // An unreadable table looks like an empty one: other_mount_candidates then finds nothing, and
  // unmounted_root reports every removable path.
  if (!in) return {};
  const std::string text(std::istreambuf_iterator<char>(in), {});
  return parse_mountinfo(text);
}

std::vector<std::string> parse_mountinfo(std::string_view text) {
  std::vector<std::string> out;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    const auto line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    // Fields are separated by single spaces; the mount point is the fifth.
    std::size_t at = 0;
    // Skips four separators; a line with fewer fields ends at npos and is dropped.
    for (int field = 1; field < 5 && at != std::string_view::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos || at >= line.size()) continue;
    const std::size_t end = line.find(' ', at);
    // Decoded only after the split, since an unescaped space would have cut the mount point in
    // two.
    out.push_back(decode(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
  }
  return out;
}

// /mnt/card/a/b gives root /mnt/card and rest a/b. A relative path, or one outside the removable
// roots, gives none.
std::optional<RemovablePath> removable_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const auto c = ovist_protocol::text::path_components(path);
  const std::size_t n = root_length(c);
  if (n == 0) return std::nullopt;
  RemovablePath out{absolute(c, n), ""};
  for (std::size_t i = n; i < c.size(); ++i) {
    if (!out.rest.empty()) out.rest += '/';
    out.rest += c[i];
  }
  return out;
}

// With /mnt/b mounted, /mnt/a/footage yields /mnt/b/footage. The path's own root is left out, so
// the caller tests that one itself.
std::vector<std::string> other_mount_candidates(std::string_view path, const std::vector<std::string>& mount_points) {
  const auto own = removable_path(path);
  if (!own) return {};
  std::vector<std::string> roots;
  for (const auto& m : mount_points)
    if (is_removable_root(m) && m != own->root) roots.push_back(m);
  // Sorting puts repeated mount points side by side for unique and makes the cut below independent
  // of mount order; duplicates go first so they use up no places.
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  if (roots.size() > kMaxCandidates) roots.resize(kMaxCandidates);
  for (auto& r : roots)
    if (!own->rest.empty()) r += "/" + own->rest;
  return roots;
}

// None means either that the path has no removable root or that its root is mounted; only a
// returned message says the drive is absent.
std::optional<std::string> unmounted_root(std::string_view path, const std::vector<std::string>& mount_points) {
  const auto own = removable_path(path);
  if (!own) return std::nullopt;
  if (std::find(mount_points.begin(), mount_points.end(), own->root) != mount_points.end()) return std::nullopt;
  return fmt::format("{} is not mounted", own->root);
}

}  // namespace ovist_recorder::volumes
