// The audio meter pipeline and its bus thread; opening and starting track chains.
#include "capture/levels/meter.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "runtime/log.h"

namespace ovist_capture::levels {

namespace {

// Runs a pipeline that measures the level of each audio track and reports it through a callback.
// open_meter builds the chains with open_tracks, closes each with a fakesink, starts them with
// start_tracks and then spawns a thread on bus_loop, which feeds bus messages through parse_level
// to the callback. The AudioMeter owns the pipeline, the router, the thread and the stop flag it
// shares with that thread, and its destructor takes them down in a fixed order. set_track_volume
// reaches into the pipeline by element name.
constexpr const char* kMeterTarget = "ovist_capture::preview";
constexpr const char* kMeterName = "ovist-audio-meter";
// Bounds how long an idle bus can delay shutdown: the stop flag is looked at again after at most
// this wait.
constexpr GstClockTime kBusWait = 100 * GST_MSECOND;

struct MessageUnref {
  void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

// Runs on the meter's own thread, and so does on_level. The callback must not destroy the meter,
// because the destructor joins this very thread. The bus reference and the shared flag are held by
// value, so both last as long as the loop.
void bus_loop(audio::GstRef<GstBus> bus, std::shared_ptr<std::atomic<bool>> stop, LevelCallback on_level) {
  while (!stop->load()) {
    MessagePtr message(gst_bus_timed_pop(bus.get(), kBusWait));
    // A timeout gives null; going round again is what rereads the stop flag.
    if (!message) continue;
    if (auto reading = parse_level(message.get())) {
      if (on_level) on_level(reading->track, reading->peak_db, reading->rms_db);
      continue;
    }
    switch (GST_MESSAGE_TYPE(message.get())) {
      case GST_MESSAGE_ERROR:
        OVIST_LOG_WARN(kMeterTarget, "audio meter stopped", {"error", message_error(message.get()).debug()});
        // The first error ends the thread, so no readings follow it. The thread stays joinable
        // until the destructor collects it.
        return;
      case GST_MESSAGE_WARNING:
        OVIST_LOG_DEBUG(kMeterTarget, "audio meter warning", {"error", message_error(message.get()).debug()});
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Expects a warning or an error message, since whatever is not a warning is parsed as an error.
// The GError and the debug text are handed over by the parse call, so they are copied into the
// result and freed here.
CaptureError message_error(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    gst_message_parse_warning(message, &error, &debug);
  } else {
    gst_message_parse_error(message, &error, &debug);
  }
  Pipeline out;
  if (GST_MESSAGE_SRC(message) != nullptr) {
    gchar* path = gst_object_get_path_string(GST_MESSAGE_SRC(message));
    out.element = path != nullptr ? path : "";
    g_free(path);
  }
  out.message = error != nullptr && error->message != nullptr ? error->message : "";
  if (debug != nullptr) out.debug = std::string(debug);
  if (error != nullptr) g_error_free(error);
  g_free(debug);
  return out;
}

CaptureResult<OpenedTracks> open_tracks(const char* pipeline_name,
                                        const std::vector<audio::CaptureAudioTrack>& tracks) {
  if (tracks.empty()) return std::unexpected(CaptureError(InvalidConfig{"no audio track to open"}));
  GstElement* made = gst_pipeline_new(pipeline_name);
  if (made == nullptr) return std::unexpected(error::from_build_text("cannot create a pipeline"));
  OpenedTracks opened;
  opened.pipeline = audio::ElementRef::adopt(GST_ELEMENT(gst_object_ref_sink(made)));
  GstClock* clock = gst_system_clock_obtain();
  // Pins the system clock, so the pipeline does not pick one offered by an element in it.
  gst_pipeline_use_clock(GST_PIPELINE(opened.pipeline.get()), clock);
  gst_object_unref(clock);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    auto chain = audio::build_track_chain(GST_BIN(opened.pipeline.get()), static_cast<std::uint32_t>(i), tracks[i]);
    if (!chain) {
      // The early return drops the last owner of the pipeline, and GStreamer wants elements in the
      // NULL state before they are disposed of.
      gst_element_set_state(opened.pipeline.get(), GST_STATE_NULL);
      return std::unexpected(std::move(chain.error()));
    }
    opened.chains.push_back(std::move(*chain));
  }
  return opened;
}

// Takes only the router states out of the chains, attaches them, and hands them to the router once
// the state change has been accepted. Anything that must hang behind a chain's tail has to be
// linked before this call, as the chains are consumed.
CaptureResult<std::optional<audio::AudioRouter>> start_tracks(GstElement* pipeline,
                                                              std::vector<audio::TrackChain> chains) {
  std::vector<audio::TrackRouterState> states;
  states.reserve(chains.size());
  for (auto& chain : chains) states.push_back(std::move(chain.state));
  chains.clear();
  audio::attach_initial(states, pipeline);
  // Only an outright failure counts; a change that is still in progress is accepted as started.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return std::unexpected(error::from_build_text("Element failed to change its state"));
  }
  return audio::start_router(std::move(states), pipeline);
}

CaptureResult<std::unique_ptr<AudioMeter>> open_meter(const std::vector<audio::CaptureAudioTrack>& tracks,
                                                      LevelCallback on_level) {
  auto opened = open_tracks(kMeterName, tracks);
  if (!opened) return std::unexpected(std::move(opened.error()));
  GstElement* pipeline = opened->pipeline.get();
  // The raw pointer stays valid because opened, or later the meter, keeps the pipeline until after
  // the state change.
  auto fail = [pipeline](CaptureError error) -> CaptureResult<std::unique_ptr<AudioMeter>> {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return std::unexpected(std::move(error));
  };

  for (const auto& chain : opened->chains) {
    // With sync off, buffers are not held back for the clock; with async off, the sink does not
    // make the state change wait for a first buffer.
    GstElement* sink = gst_element_factory_make_full("fakesink", "sync", FALSE, "async", FALSE, nullptr);
    if (sink == nullptr) {
      return fail(error::from_build_text("Failed to find element factory with name 'fakesink' for creating element"));
    }
    if (!gst_bin_add(GST_BIN(pipeline), sink)) return fail(error::from_build_text("Failed to add element"));
    if (!gst_element_link(chain.tail, sink)) {
      gchar* a = gst_element_get_name(chain.tail);
      gchar* b = gst_element_get_name(sink);
      std::string text = std::string("Failed to link elements '") + a + "' and '" + b + "'";
      g_free(a);
      g_free(b);
      return fail(error::from_build_text(std::move(text)));
    }
  }

  auto bus = audio::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline));
  if (!bus) return fail(error::from_build_text("pipeline has no bus"));

  // Read now, because the move on the next line empties the vector.
  const std::size_t track_count = opened->chains.size();
  auto router = start_tracks(pipeline, std::move(opened->chains));
  if (!router) return fail(std::move(router.error()));

  std::unique_ptr<AudioMeter> meter(new AudioMeter());
  if (*router) meter->router_.emplace(std::move(**router));
  meter->pipeline_ = std::move(opened->pipeline);
  // Must exist before the thread starts, which gets its own share of it.
  meter->stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    meter->bus_thread_ = std::thread(bus_loop, std::move(bus), meter->stop_, std::move(on_level));
    // The name has 15 characters, the longest Linux accepts for a thread.
    pthread_setname_np(meter->bus_thread_.native_handle(), "audio-meter-bus");
  } catch (const std::system_error& e) {
    // The meter's destructor stops the router and the pipeline.
    return std::unexpected(error::from_build_text(std::string("spawning meter bus thread: ") + e.what()));
  }
  // Set only once the thread runs, so the destructor logs a stop only for a meter that logged a
  // start.
  meter->started_ = true;
  OVIST_LOG_INFO(kMeterTarget, "audio meter started", {"tracks", track_count});
  return meter;
}

bool AudioMeter::set_track_volume(std::uint64_t index, float gain) {
  const std::string name = "track-volume-" + std::to_string(index);
  GstElement* volume = gst_bin_get_by_name(GST_BIN(pipeline_.get()), name.c_str());
  if (volume == nullptr) return false;
  // NaN and infinities fall back to unity gain; other values are clamped, so 3.0 becomes 2.0 and
  // -1.0 becomes 0.0. A double is needed because g_object_set is variadic and the property is a
  // double.
  double value = 1.0;
  if (std::isfinite(gain)) value = std::clamp(static_cast<double>(gain), 0.0, 2.0);
  g_object_set(volume, "volume", value, nullptr);
  gst_object_unref(volume);
  return true;
}

// The router goes first, while the pipeline it was started with still runs; then the bus thread is
// joined, and only then does the pipeline go to NULL. Each step checks its member, because
// open_meter can drop a meter whose thread never started.
AudioMeter::~AudioMeter() {
  if (router_) {
    router_->stop();
    router_.reset();
  }
  if (stop_) stop_->store(true);
  if (bus_thread_.joinable()) bus_thread_.join();
  if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  if (started_) OVIST_LOG_INFO(kMeterTarget, "audio meter stopped");
}

}  // namespace ovist_capture::levels
