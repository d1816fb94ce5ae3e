// gpu_usage::GpuUsage on Linux: DRM fdinfo readings of the process, one sample apart.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "recorder/resource_meter/platform/drm_fdinfo.h"
#include "recorder/resource_meter/gpu_usage.h"

namespace ovist_recorder::platform {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Accepts digits only: empty, signed or inner-spaced text gives nullopt, and so does a number too
// big for 64 bits, so a caller never sees a wrapped value.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests for overflow before multiplying, since n * 10 + digit would wrap silently. With n at
    // 1844674407370955161 a final 5 still fits exactly, while a final 6 is refused.
    if (n > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

// Reads one fdinfo text line by line and skips lines it can't use. The result is nullopt when no
// engine time was found, even if the device or client id was.
std::optional<DrmClient> parse_drm_fdinfo(std::string_view text, std::string_view fallback_key) {
  // A capacity key also starts with kEngine, so it has to be excluded by name; otherwise
  // drm-engine-capacity-render would be taken for an engine called capacity-render.
  constexpr std::string_view kEngine = "drm-engine-", kCapacity = "drm-engine-capacity-";
  std::string pdev, client_id;
  EngineTimes engines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves text empty, which ends the loop after that line is
    // handled.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (key == "drm-pdev") {
      pdev = value;
    } else if (key == "drm-client-id") {
      client_id = value;
    } else if (key.starts_with(kEngine) && !key.starts_with(kCapacity)) {
      // "<n> ns"
      if (!value.ends_with(" ns")) continue;
      // The line "drm-engine-render: 1500 ns" stores 1500 under "render". A number that doesn't
      // parse drops that engine alone.
      auto ns = parse_u64(trim(value.substr(0, value.size() - 3)));
      if (ns) engines[std::string(key.substr(kEngine.size()))] = *ns;
    }
  }
  if (engines.empty()) return std::nullopt;
  // A client id is joined with its device, since the key must tell apart equal ids on two devices.
  // Without an id the caller's fallback is the key.
  std::string key = client_id.empty() ? std::string(fallback_key) : fmt::format("{}/{}", pdev, client_id);
  return DrmClient{std::move(key), std::move(engines)};
}

// Gives nullopt when the fd directory can't be opened or no descriptor links into /dev/dri/. The
// caller treats that as no reading at all, unlike a reading without clients.
std::optional<DrmReading> read_drm_clients(pid_t pid, const std::filesystem::path& proc) {
  const auto base = proc / std::to_string(pid);
  std::error_code ec;
  std::filesystem::directory_iterator fds(base / "fd", ec);
  if (ec) return std::nullopt;
  // One steady timestamp, taken before the files are read, stands for the whole reading;
  // engine_loads divides by the distance between two of them.
  DrmReading reading{std::chrono::steady_clock::now(), {}};
  bool any_drm = false;
  for (const auto& fd : fds) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
    if (link_ec || !target.native().starts_with("/dev/dri/")) continue;
    // Set before fdinfo is read, so a process that holds a DRM file without usable counters still
    // yields a reading, with an empty client map.
    any_drm = true;
    const std::string name = fd.path().filename().string();
    // direct read: a file of the kernel (/proc/<pid>/fdinfo)
    std::ifstream in(base / "fdinfo" / name);
    if (!in) continue;  // closed meanwhile
    std::ostringstream text;
    text << in.rdbuf();
    // Several descriptors can belong to one client and then share a key. try_emplace keeps the
    // first, so that client's time isn't counted twice.
    if (auto client = parse_drm_fdinfo(text.str(), fmt::format("fd{}", name)))
      reading.clients.try_emplace(std::move(client->key), std::move(client->engines));
  }
  if (!any_drm) return std::nullopt;
  return reading;
}

// Turns two readings into percent of elapsed time: 250,000,000 ns busy within one second is 25. A
// client or engine found in only one reading has no difference to take and is left out.
std::vector<gpu_usage::EngineCounter> engine_loads(const DrmReading& before, const DrmReading& now, std::uint32_t pid) {
  std::vector<gpu_usage::EngineCounter> out;
  const auto elapsed = std::chrono::duration<double, std::nano>(now.at - before.at).count();
  if (elapsed <= 0) return out;
  for (const auto& [client, engines] : now.clients) {
    auto was = before.clients.find(client);
    if (was == before.clients.end()) continue;
    for (const auto& [engine, ns] : engines) {
      auto prev = was->second.find(engine);
      // The counters are unsigned, so a value that went backwards would wrap to a huge load; that
      // engine is skipped for this interval.
      if (prev == was->second.end() || ns < prev->second) continue;
      // busiest_engine_load parses this name: it needs the pid prefix and sums whatever follows
      // engtype_. Two clients at 30 and 20 on "render" therefore count as 50.
      out.push_back({fmt::format("pid_{}_client_{}_engtype_{}", pid, client, engine),
                     static_cast<double>(ns - prev->second) / elapsed * 100.0, true});
    }
  }
  return out;
}

// Takes the first baseline at construction. previous_ is initialised by reading proc_, so proc_
// must stay declared ahead of it in the class.
DrmGpuLoad::DrmGpuLoad(std::uint32_t pid, std::filesystem::path proc)
    : proc_(std::move(proc)), previous_(read_drm_clients(static_cast<pid_t>(pid), proc_)) {}

// Each result covers the time since the preceding call or, for the first call, since construction.
std::optional<float> DrmGpuLoad::sample(std::uint32_t pid) {
  auto now = read_drm_clients(static_cast<pid_t>(pid), proc_);
  if (!now) {
    // Forgetting the baseline makes the next good reading start afresh instead of spreading its
    // load over the gap.
    previous_.reset();
    return std::nullopt;
  }
  // Must be noted before previous_ is overwritten below; afterwards it would be true every time.
  const bool had_baseline = previous_.has_value();
  std::vector<gpu_usage::EngineCounter> counters;
  if (had_baseline) counters = engine_loads(*previous_, *now, pid);
  previous_ = std::move(now);
  // nullopt means nothing to compare with yet, whereas an idle process with a baseline reports 0.
  if (!had_baseline) return std::nullopt;
  return gpu_usage::busiest_engine_load(counters, pid);
}

}  // namespace ovist_recorder::platform

namespace ovist_recorder::gpu_usage {

struct GpuUsage::State {
  platform::DrmGpuLoad load;
};

GpuUsage::GpuUsage(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the complete State to
// delete it.
GpuUsage::GpuUsage(GpuUsage&&) noexcept = default;
GpuUsage& GpuUsage::operator=(GpuUsage&&) noexcept = default;
GpuUsage::~GpuUsage() = default;

std::optional<GpuUsage> GpuUsage::open(std::uint32_t pid) {
  // Without fdinfo there is nothing to count.
  if (::access(fmt::format("/proc/{}/fdinfo", pid).c_str(), R_OK) != 0) return std::nullopt;
  return GpuUsage(std::make_unique<State>(State{platform::DrmGpuLoad(pid)}));
}

// pid should be the one given to open, since the baseline was read from that process.
std::optional<float> GpuUsage::sample(std::uint32_t pid) { return state_->load.sample(pid); }

}  // namespace ovist_recorder::gpu_usage
