// Stream branches into a track's mixer: attach on a stopped or playing pipeline, detach, and the
// detach of a device source whose server went away.
#include "capture/audio/track_stream.h"

#include <gst/app/gstappsrc.h>

#include <fmt/format.h>

#include <pthread.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/track_elements.h"
#include "capture/audio/stall_watch.h"
#include "capture/audio/track_chain.h"
#include "capture/pipeline/graph_ops.h"
#include "runtime/log.h"

namespace ovist_capture::audio {

namespace {

constexpr guint64 kAppsrcMinLatencyNs = 20'000'000;
constexpr std::string_view kMonitorSuffix = ".monitor";
constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";
constexpr const char* kStreamTarget = "ovist_capture::audio";
constexpr std::chrono::milliseconds kBranchStopLimit{1500};

// Detaches run on the router thread and on the bus thread; one at a time.
std::mutex& detach_mutex() {
  static std::mutex m;
  return m;
}

// Removes the elements from `bin` in order, stopping at the first one the bin does not hold.
void remove_from_bin(GstBin* bin, const std::vector<GstElement*>& elements) {
  for (GstElement* e : elements) {
    if (GST_OBJECT_PARENT(e) != GST_OBJECT(bin)) return;
    gst_object_ref(e);
    const bool removed = gst_bin_remove(bin, e);
    gst_object_unref(e);
    if (!removed) return;
  }
}

// Sets the elements to NULL on a thread of their own and waits for that at most
// kBranchStopLimit. A source stuck inside its client library (a sound server that hangs, or the
// library deadlocked on the server's exit) never returns: it is left behind with that thread,
// which keeps its references, so the capture and its stop go on without it.
void stop_elements(std::vector<ElementRef> elements) {
  if (elements.empty()) return;
  const std::string name = detail::element_name(elements.front().get());
  struct Stopping {
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
  };
  auto stopping = std::make_shared<Stopping>();
  auto stop = [elements, stopping] {
    for (const auto& e : elements) gst_element_set_state(e.get(), GST_STATE_NULL);
    std::lock_guard lock(stopping->m);
    stopping->done = true;
    stopping->done_cv.notify_all();
  };
  std::thread thread;
  try {
    thread = std::thread([stop = std::move(stop)] {
      (void)pthread_setname_np(pthread_self(), "capture-audio-s");
      stop();
    });
  } catch (const std::system_error&) {
    stop();
    return;
  }
  std::unique_lock lock(stopping->m);
  if (stopping->done_cv.wait_for(lock, kBranchStopLimit, [&] { return stopping->done; })) {
    lock.unlock();
    thread.join();
    return;
  }
  lock.unlock();
  thread.detach();
  OVIST_LOG_WARN(kStreamTarget, "an audio source did not stop; it is left behind", {"source", name});
}

// Takes the branch out while it may still run: from now on what its source pushes is dropped
// (a source cut off from the mixer would report the pad it lost), the branch is unlinked from and
// gives back its mixer pad, leaves the bin, and is stopped last, within a deadline.
void detach_locked(GstBin* bin, GstElement* mixer, AttachedStream& stream) {
  stream.loopback.reset();
  if (!stream.elements.empty()) {
    if (GstPad* out = gst_element_get_static_pad(stream.elements.front().get(), "src")) {
      gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
                        [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
      gst_object_unref(out);
    }
  }
  if (!stream.elements.empty()) {
    if (GstPad* src = gst_element_get_static_pad(stream.elements.back().get(), "src")) {
      if (stream.mixer_pad) {
        GstPad* peer = gst_pad_get_peer(src);
        if (peer == stream.mixer_pad.get()) gst_pad_unlink(src, peer);
        if (peer) gst_object_unref(peer);
      }
      gst_object_unref(src);
    }
  }
  if (stream.mixer_pad && mixer && GST_OBJECT_PARENT(stream.mixer_pad.get()) == GST_OBJECT(mixer)) {
    gst_element_release_request_pad(mixer, stream.mixer_pad.get());
  }
  std::vector<GstElement*> raw;
  for (const auto& e : stream.elements) raw.push_back(e.get());
  remove_from_bin(bin, raw);
  stop_elements(std::move(stream.elements));
  stream.elements.clear();
  stream.mixer_pad.reset();
}

GstElement* make_appsrc(const char* name) {
  GstElement* src = gst_element_factory_make("appsrc", name);
  if (!src) return nullptr;
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 2,
                                      "channel-mask", GST_TYPE_BITMASK, static_cast<guint64>(0x3), nullptr);
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "min-latency",
               static_cast<gint64>(kAppsrcMinLatencyNs), nullptr);
  gst_caps_unref(caps);
  return src;
}

CaptureResult<GstElement*> make_source(std::uint32_t track, const AudioStreamKey& key) {
  if (const auto* tree = std::get_if<AudioStreamKey::IncludeTree>(&key.value)) {
    GstElement* src = make_appsrc(include_source_name(track, tree->pid).c_str());
    if (!src) return std::unexpected(CaptureError{MissingElement{"appsrc"}});
    return src;
  }
  if (const auto* tree = std::get_if<AudioStreamKey::ExcludeTree>(&key.value)) {
    GstElement* src = make_appsrc(exclude_source_name(track, tree->pid).c_str());
    if (!src) return std::unexpected(CaptureError{MissingElement{"appsrc"}});
    return src;
  }
  auto src = detail::make_element("pulsesrc", device_source_name(track).c_str());
  if (!src) return src;
  g_object_set(*src, "provide-clock", FALSE, nullptr);
  if (auto device = pulse_device(key)) g_object_set(*src, "device", device->c_str(), nullptr);
  // A sound server that hangs, or a client library that deadlocks when the server goes, leaves
  // the source silent without an error: the watch reports it, so its track is detached.
  watch_for_stall(*src);
  return src;
}

}  // namespace

std::optional<std::string> pulse_device(const AudioStreamKey& key) {
  if (const auto* loopback = std::get_if<AudioStreamKey::Loopback>(&key.value)) {
    if (!loopback->device) return std::string(kDefaultMonitor);
    if (loopback->device->ends_with(kMonitorSuffix)) return *loopback->device;
    return *loopback->device + std::string(kMonitorSuffix);
  }
  if (const auto* microphone = std::get_if<AudioStreamKey::Microphone>(&key.value)) return microphone->device;
  return std::nullopt;
}

CaptureResult<AttachedStream> attach_stream(TrackRouterState& track, GstBin* bin, const AudioStreamKey& key,
                                            const LoopbackStarter& start_loopback) {
  detail::Pending pending;
  auto source = make_source(track.index, key);
  if (!source) return std::unexpected(source.error());
  pending.hold(*source);
  auto convert = detail::make_element("audioconvert", nullptr);
  if (!convert) return std::unexpected(convert.error());
  pending.hold(*convert);
  auto resample = detail::make_element("audioresample", nullptr);
  if (!resample) return std::unexpected(resample.error());
  pending.hold(*resample);
  auto filter = make_capsfilter(track.caps.get());
  if (!filter) return std::unexpected(filter.error());
  pending.hold(*filter);

  const std::vector<GstElement*> branch = {*source, *convert, *resample, *filter};
  AttachedStream stream;
  auto fail = [&](CaptureError error) -> CaptureResult<AttachedStream> {
    remove_from_bin(bin, branch);
    return std::unexpected(std::move(error));
  };
  for (GstElement* e : branch) {
    if (!pending.add_to(bin, e)) return fail(error::from_build_text("Failed to add elements"));
    stream.elements.push_back(ElementRef::share(e));
  }
  for (std::size_t i = 0; i + 1 < branch.size(); ++i) {
    if (auto r = detail::link(branch[i], branch[i + 1]); !r) return fail(r.error());
  }

  GstPad* mixer_pad = gst_element_request_pad_simple(track.mixer.get(), "sink_%u");
  if (!mixer_pad) return fail(error::from_build_text("audiomixer refused a sink pad"));
  stream.mixer_pad = PadRef::adopt(mixer_pad);
  GstPad* src_pad = gst_element_get_static_pad(*filter, "src");
  if (!src_pad) {
    gst_element_release_request_pad(track.mixer.get(), mixer_pad);
    return fail(error::from_build_text("capsfilter without src pad"));
  }
  const GstPadLinkReturn linked = gst_pad_link(src_pad, mixer_pad);
  gst_object_unref(src_pad);
  if (GST_PAD_LINK_FAILED(linked)) {
    gst_element_release_request_pad(track.mixer.get(), mixer_pad);
    return fail(error::from_build_text(fmt::format("linking audio stream: {}", pipeline::link_result_name(linked))));
  }

  for (auto it = branch.rbegin(); it != branch.rend(); ++it) {
    if (!gst_element_sync_state_with_parent(*it)) {
      std::lock_guard lock(detach_mutex());
      detach_locked(bin, track.mixer.get(), stream);
      return std::unexpected(error::from_build_text("Failed to sync state with parent"));
    }
  }

  if (key.is_tree()) {
    const bool exclude = std::holds_alternative<AudioStreamKey::ExcludeTree>(key.value);
    const std::uint32_t pid = exclude ? std::get<AudioStreamKey::ExcludeTree>(key.value).pid
                                      : std::get<AudioStreamKey::IncludeTree>(key.value).pid;
    if (!GST_IS_APP_SRC(*source)) return std::unexpected(error::from_build_text("process loopback without appsrc"));
    std::expected<std::unique_ptr<LoopbackCapture>, std::string> started =
        start_loopback ? start_loopback(exclude, pid, LoopbackFeed(ElementRef::share(*source)))
                       : std::unexpected(std::string("no process loopback capture on this system"));
    if (!started) {
      std::lock_guard lock(detach_mutex());
      detach_locked(bin, track.mixer.get(), stream);
      return std::unexpected(CaptureError{ProcessAudio{std::move(started.error())}});
    }
    stream.loopback = std::move(*started);
  }
  return stream;
}

void detach_stream(GstBin* bin, GstElement* mixer, AttachedStream stream) {
  std::lock_guard lock(detach_mutex());
  detach_locked(bin, mixer, stream);
}

bool detach_device_source(GstElement* pipeline, std::uint32_t track) {
  std::lock_guard lock(detach_mutex());
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), device_source_name(track).c_str());
  if (!source) return false;
  AttachedStream stream;
  stream.elements.push_back(ElementRef::adopt(source));
  GstElement* mixer = nullptr;
  // Walk source -> audioconvert -> audioresample -> capsfilter -> mixer pad.
  GstElement* current = source;
  for (int step = 0; step < 4; ++step) {
    GstPad* src = gst_element_get_static_pad(current, "src");
    if (!src) break;
    GstPad* peer = gst_pad_get_peer(src);
    gst_object_unref(src);
    if (!peer) break;
    GstElement* next = gst_pad_get_parent_element(peer);
    if (step == 3) {
      stream.mixer_pad = PadRef::adopt(peer);
      mixer = next;
      break;
    }
    gst_object_unref(peer);
    if (!next) break;
    stream.elements.push_back(ElementRef::adopt(next));
    current = next;
  }
  GstObject* parent = gst_object_get_parent(GST_OBJECT(source));
  if (parent) {
    detach_locked(GST_BIN(parent), mixer, stream);
    gst_object_unref(parent);
  }
  if (mixer) gst_object_unref(mixer);
  return true;
}

}  // namespace ovist_capture::audio
