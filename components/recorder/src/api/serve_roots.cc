// The folders that files are served from.
#include <algorithm>

#include "recorder/api/state.h"

namespace ovist_recorder::api {

namespace fs = std::filesystem;

namespace {

// Whether `p` is `root` or lies below it, component by component.
bool under(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

}  // namespace

std::vector<fs::path> ServeRoots::canonical(std::vector<fs::path> roots) {
  std::vector<fs::path> out;
  for (auto& r : roots) {
    std::error_code ec;
    // A root made later keeps its plain form.
    auto c = fs::canonical(r, ec);
    if (ec) c = fs::weakly_canonical(r, ec);
    if (!ec && !c.empty()) out.push_back(std::move(c));
  }
  return out;
}

ServeRoots::ServeRoots(std::vector<fs::path> fixed) : fixed_(canonical(std::move(fixed))) {}

void ServeRoots::set_volume_roots(std::uint64_t generation, std::vector<fs::path> roots) {
  auto c = canonical(std::move(roots));
  std::lock_guard lk(m_);
  if (generation < generation_) return;
  generation_ = generation;
  volumes_ = std::move(c);
}

bool ServeRoots::contains(const fs::path& resolved) const {
  if (std::any_of(fixed_.begin(), fixed_.end(), [&](const fs::path& r) { return under(resolved, r); })) return true;
  std::lock_guard lk(m_);
  return std::any_of(volumes_.begin(), volumes_.end(), [&](const fs::path& r) { return under(resolved, r); });
}

}  // namespace ovist_recorder::api
