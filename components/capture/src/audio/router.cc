// The audio router: wanted streams from the process list and audio sessions, the reconciliation
// of one track, and the once-a-second router thread.
#include "capture/audio/router.h"

#include <pthread.h>

#include <algorithm>
#include <unordered_set>

#include "capture/audio/process_loopback.h"
#include "capture/platform/audio_sessions.h"
#include "runtime/log.h"

namespace ovist_capture::audio {

namespace {

// Keeps the streams attached to each track equal to the set its source asks for. A pass takes one
// snapshot of the processes, derives the wanted stream keys of a track from it, detaches what is
// no longer wanted and attaches what is new. The first pass covers all tracks on the caller's
// thread; the router thread then repeats it for the tracks that follow processes. That thread owns
// the track states while it runs and hands them back when stopped, so a pass works on them without
// holding the lock.
constexpr const char* kTarget = "ovist_capture::audio";
constexpr auto kPass = std::chrono::seconds(1);

bool matched_by(const std::vector<ProcessMatch>& matches, const platform::ProcessEntry& p) {
  return std::any_of(matches.begin(), matches.end(), [&](const ProcessMatch& m) { return m.matches(p.exe, p.pid); });
}

const std::vector<ProcessMatch>* all_except_matches(const CaptureAudioSource& source) {
  const auto* all_except = std::get_if<CaptureAudioSource::AllExcept>(&source.value);
  return all_except ? &all_except->matches : nullptr;
}

}  // namespace

// Matches are collected first and then reduced to tree roots: if 100 and its child 120 both match,
// only 100 is returned, as recording its tree already covers 120.
std::vector<std::uint32_t> root_matches(const std::vector<ProcessMatch>& matches,
                                        const platform::ProcessMap& processes) {
  std::set<std::uint32_t> matched;
  for (const auto& [pid, entry] : processes) {
    if (matched_by(matches, entry)) matched.insert(pid);
  }
  return platform::root_processes(processes, matched);
}

std::set<AudioStreamKey> wanted_streams(const CaptureAudioSource& source, const ProcessSnapshot& snapshot) {
  std::set<AudioStreamKey> wanted;
  if (const auto* output = std::get_if<CaptureAudioSource::Output>(&source.value)) {
    // A device source gives exactly one key and never looks at the snapshot, which may therefore
    // be empty for it.
    wanted.insert(AudioStreamKey::Loopback{output->device});
    return wanted;
  }
  if (const auto* microphone = std::get_if<CaptureAudioSource::Microphone>(&source.value)) {
    wanted.insert(AudioStreamKey::Microphone{microphone->device});
    return wanted;
  }
  const auto processes = platform::process_map(snapshot.processes);
  if (const auto* apps = std::get_if<CaptureAudioSource::Apps>(&source.value)) {
    for (auto pid : root_matches(apps->matches, processes)) wanted.insert(AudioStreamKey::IncludeTree{pid});
    return wanted;
  }
  const auto& matches = std::get<CaptureAudioSource::AllExcept>(source.value).matches;
  const auto roots = root_matches(matches, processes);
  if (roots.empty()) {
    // With nothing running to exclude, the plain default output is the right recording; the set
    // changes to an exclude key on the pass after a match appears.
    wanted.insert(AudioStreamKey::Loopback{std::nullopt});
    return wanted;
  }
  if (roots.size() == 1) {
    // One capture can leave out just one tree, so this form serves a single root only.
    wanted.insert(AudioStreamKey::ExcludeTree{roots.front()});
    return wanted;
  }
  // Several excluded trees: record the other audio-session processes one by one.
  const std::set<std::uint32_t> excluded(roots.begin(), roots.end());
  // A process above an excluded one cannot be recorded as a tree, since that would bring the
  // excluded child back in. Say 20 and 50 are excluded, 10 is the parent of 20 and 30, and 10, 20
  // and 30 have sessions: 10 is dropped here, 20 as excluded, and only 30 is recorded.
  std::unordered_set<std::uint32_t> above_excluded;
  for (auto r : roots) {
    for (auto a : platform::ancestors(processes, r)) above_excluded.insert(a);
  }
  std::set<std::uint32_t> eligible;
  for (auto s : snapshot.session_pids) {
    // A session whose process is not in the list is skipped too, because its ancestors could not
    // be checked against the excluded trees.
    if (!processes.contains(s) || excluded.contains(s) || above_excluded.contains(s)) continue;
    auto up = platform::ancestors(processes, s);
    if (std::any_of(up.begin(), up.end(), [&](auto a) { return excluded.contains(a); })) continue;
    eligible.insert(s);
  }
  // Only the topmost eligible process of a tree, so no audio reaches the mixer twice.
  for (auto pid : platform::root_processes(processes, eligible)) wanted.insert(AudioStreamKey::IncludeTree{pid});
  return wanted;
}

RouterSystem RouterSystem::live(std::filesystem::path proc_root) {
  RouterSystem system;
  // Copied here because the path is moved into the loopback starter below.
  system.proc_root = proc_root;
  system.session_pids = [] {
    return platform::audio_session_pids([](platform::SessionState s) { return s != platform::SessionState::Expired; });
  };
  system.start_loopback = process_loopback_starter(std::move(proc_root));
  return system;
}

ProcessSnapshot take_snapshot(const std::vector<TrackRouterState>& tracks, const RouterSystem& system) {
  ProcessSnapshot snapshot;
  if (std::none_of(tracks.begin(), tracks.end(), [](const auto& t) { return t.source.follows_processes(); })) {
    return snapshot;
  }
  snapshot.processes = platform::process_list(system.proc_root);
  const auto processes = platform::process_map(snapshot.processes);
  bool need_sessions = false;
  for (const auto& track : tracks) {
    const auto* matches = all_except_matches(track.source);
    // Two or more excluded roots is the one case in which wanted_streams reads the session pids,
    // so they are queried only then.
    need_sessions = need_sessions || (matches != nullptr && root_matches(*matches, processes).size() >= 2);
  }
  if (need_sessions && system.session_pids) snapshot.session_pids = system.session_pids();
  return snapshot;
}

void build_track_sources(TrackRouterState& track, GstElement* pipeline, const ProcessSnapshot& snapshot,
                         const RouterSystem& system) {
  const auto wanted = wanted_streams(track.source, snapshot);
  // A failed key is forgotten once it is no longer wanted. While it stays wanted it is not tried
  // again, which keeps a broken stream from being attached and logged on every pass.
  std::erase_if(track.failed, [&](const AudioStreamKey& key) { return !wanted.contains(key); });
  for (auto it = track.attached.begin(); it != track.attached.end();) {
    if (wanted.contains(it->first)) {
      ++it;
      continue;
    }
    // Key and stream are taken out before the erase, which destroys the map entry; both are still
    // needed for the log line and the detach.
    auto key = it->first;
    auto stream = std::move(it->second);
    it = track.attached.erase(it);
    OVIST_LOG_INFO(kTarget, "audio stream detached", {"track", track.index}, {"stream", key.debug()});
    detach_stream(GST_BIN(pipeline), track.mixer.get(), std::move(stream));
  }
  for (const auto& key : wanted) {
    if (track.attached.contains(key) || track.failed.contains(key)) continue;
    auto attached = attach_stream(track, GST_BIN(pipeline), key, system.start_loopback);
    if (attached) {
      OVIST_LOG_INFO(kTarget, "audio stream attached", {"track", track.index}, {"stream", key.debug()});
      track.attached.emplace(key, std::move(*attached));
    } else {
      OVIST_LOG_WARN(kTarget, "audio stream failed to attach", {"track", track.index}, {"stream", key.debug()},
                     {"error", attached.error().display()});
      track.failed.insert(key);
    }
  }
}

void attach_initial(std::vector<TrackRouterState>& tracks, GstElement* pipeline, const RouterSystem& system) {
  const auto snapshot = take_snapshot(tracks, system);
  for (auto& track : tracks) build_track_sources(track, pipeline, snapshot, system);
}

// What the router thread and its owner share; m guards both stop and tracks.
struct AudioRouter::Shared {
  std::mutex m;
  std::condition_variable wake;
  bool stop = false;
  std::optional<std::vector<TrackRouterState>> tracks;  // handed back when the thread ends
};

AudioRouter::AudioRouter(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

AudioRouter::AudioRouter(AudioRouter&& other) noexcept
    : shared_(std::move(other.shared_)), thread_(std::move(other.thread_)) {}

AudioRouter& AudioRouter::operator=(AudioRouter&& other) noexcept {
  // The running router is stopped first, since assigning to a std::thread that is still joinable
  // ends the process. Its returned tracks are dropped.
  if (this != &other) {
    (void)stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

AudioRouter::~AudioRouter() { (void)stop(); }

std::optional<std::vector<TrackRouterState>> AudioRouter::stop() {
  // Covers a moved-from router and a second call, as the thread is no longer joinable after the
  // first; this also lets the destructor call stop unconditionally.
  if (!shared_ || !thread_.joinable()) return std::nullopt;
  {
    std::lock_guard lock(shared_->m);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  thread_.join();
  std::lock_guard lock(shared_->m);
  // Empty when the thread ended on an exception.
  return std::exchange(shared_->tracks, std::nullopt);
}

namespace {

void run_router(std::vector<TrackRouterState> tracks, ElementRef pipeline, RouterSystem system,
                const std::shared_ptr<AudioRouter::Shared>& shared) {
  // Linux keeps 15 characters of a thread name.
  (void)pthread_setname_np(pthread_self(), "capture-audio-r");
  bool faulted = false;
  try {
    for (;;) {
      {
        std::unique_lock lock(shared->m);
        // This wait is both the pause between passes and the way to stop early. It comes first in
        // the loop, so the first pass of the thread runs a second after its start.
        shared->wake.wait_for(lock, kPass, [&] { return shared->stop; });
        if (shared->stop) break;
      }
      // The lock is released by now, so a stop request can be made during a pass; stop then waits
      // in its join until that pass is finished.
      const auto snapshot = take_snapshot(tracks, system);
      for (auto& track : tracks) {
        if (track.source.follows_processes()) build_track_sources(track, pipeline.get(), snapshot, system);
      }
    }
  } catch (const std::exception& e) {
    OVIST_LOG_ERROR(kTarget, "audio router failed", {"error", e.what()});
    faulted = true;
  }
  std::lock_guard lock(shared->m);
  // Published under the lock as the last step, and only after a regular stop; after a fault the
  // states are destroyed with this thread.
  if (!faulted) shared->tracks = std::move(tracks);
}

}  // namespace

CaptureResult<std::optional<AudioRouter>> start_router(std::vector<TrackRouterState> tracks, GstElement* pipeline,
                                                       RouterSystem system) {
  // When no track follows processes the wanted sets cannot change, so no thread is started and the
  // result holds no router.
  if (std::none_of(tracks.begin(), tracks.end(), [](const auto& t) { return t.source.follows_processes(); })) {
    return std::optional<AudioRouter>();
  }
  auto shared = std::make_shared<AudioRouter::Shared>();
  try {
    std::thread thread(run_router, std::move(tracks), ElementRef::share(pipeline), std::move(system), shared);
    return std::optional<AudioRouter>(AudioRouter(std::move(shared), std::move(thread)));
  } catch (const std::system_error& e) {
    return std::unexpected(CaptureError{Build{std::string("spawning audio router: ") + e.what()}});
  }
}

}  // namespace ovist_capture::audio
