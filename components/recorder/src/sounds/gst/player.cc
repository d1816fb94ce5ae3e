// Plays one cue: a pipeline of its own, one buffer of volume-scaled samples, then end of stream;
// the bus is read until the end, an error, or the 3-second limit. The pipeline is torn down
// before returning in every case.
#include "recorder/sounds/gst/player.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "runtime/log.h"

namespace ovist_recorder::sounds::gst {
namespace {

// Turns a decoded cue into sound through GStreamer and blocks the calling thread until the sound
// ends, fails or runs out of time. The samples and the end of stream are queued in the source
// before the pipeline starts, so nothing has to be fed during playback and the bus loop only waits
// for an outcome. The player built here runs that blocking function on its cue thread, one request
// after another, so its cues play in turn and do not overlap.
constexpr std::string_view kTarget = "ovist_recorder::sounds::gst";
using ovist_protocol::settings::cue_name;

// The cast drops the fraction: 12.9 ms is reported as 12.
std::int64_t ms_since(CueClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(CueClock::now() - t).count();
}

// Takes ownership of err, so the text is copied before the error is freed. A null err gives
// "unknown error".
std::string take_error(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// The message and debug text of an error message, as "{} ({})".
std::string error_text(GstMessage* msg) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &err, &debug);
  std::string text = fmt::format("{} ({})", err && err->message ? err->message : "unknown error", debug ? debug : "");
  // Both strings belong to this function after the parse. g_free accepts null, but g_error_free
  // does not, hence the test.
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

// Owns the pipeline (and so its elements) until the end of one playback.
struct Pipeline {
  GstElement* pipeline = nullptr;
  GstBus* bus = nullptr;
  // An element must be in the NULL state before its last reference goes, so the state change comes
  // first. The null tests cover returns made before the bus was fetched.
  ~Pipeline() {
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    if (bus) gst_object_unref(bus);
    if (pipeline) gst_object_unref(pipeline);
  }
};

// The caller owns the returned buffer. Its bytes must match the caps set in play_cue: 16-bit
// little-endian, one channel.
GstBuffer* scaled_buffer(const CueRequest& r) {
  const auto& samples = *r.sound.samples;
  // NaN is replaced before the clamp because its comparisons are false and std::clamp would pass
  // it through. It plays as silence.
  const float volume = std::clamp(std::isnan(r.volume) ? 0.0f : r.volume, 0.0f, 1.0f);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, samples.size() * 2, nullptr);
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Halves round away from zero: 1001 at volume 0.5 is 500.5 and becomes 501, and -1001
      // becomes -501.
      const double v = std::round(static_cast<double>(samples[i]) * volume);
      const auto s = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
      // The low byte goes first whatever the machine's own byte order: -2 is 0xFFFE and is stored
      // as FE, FF.
      map.data[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xff);
      map.data[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
    }
    gst_buffer_unmap(buffer, &map);
  }
  GST_BUFFER_PTS(buffer) = 0;
  // With one channel a sample is a frame, so 24000 samples at 48000 Hz last 500000000 ns.
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples.size(), GST_SECOND, r.sound.sample_rate);
  return buffer;
}

}  // namespace

std::expected<void, std::string> play_cue(const CueRequest& r) {
  GError* init_error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &init_error)) return std::unexpected(take_error(init_error));
  // scaled_buffer dereferences the samples and divides by the rate, so both are checked before it
  // is called.
  if (!r.sound.samples || r.sound.sample_rate == 0) return std::unexpected(std::string("the cue has no sound"));

  Pipeline p;
  p.pipeline = gst_pipeline_new(nullptr);
  GstElement* elements[4] = {};
  const char* names[4] = {"appsrc", "audioconvert", "audioresample", "pulsesink"};
  for (int i = 0; i < 4; ++i) {
    elements[i] = gst_element_factory_make(names[i], nullptr);
    if (!elements[i]) {
      // The elements made so far are not in the pipeline yet, so its destructor would not release
      // them.
      for (int j = 0; j < i; ++j) gst_object_unref(elements[j]);
      return std::unexpected(fmt::format("GStreamer element {} is not installed", names[i]));
    }
  }
  GstElement* src = elements[0];
  GstElement* sink = elements[3];
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, static_cast<int>(r.sound.sample_rate),
                                      "channels", G_TYPE_INT, 1, nullptr);
  // The buffer is stamped in nanoseconds, so the source is set to time format; appsrc works in
  // bytes by default.
  g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
  gst_caps_unref(caps);
  // Setting a property that the class lacks makes GLib print a warning, so the sink's class is
  // asked first.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "low-latency"))
    g_object_set(sink, "low-latency", TRUE, nullptr);
  // The bin takes ownership of the four elements; from here on p releases them on every return.
  gst_bin_add_many(GST_BIN(p.pipeline), elements[0], elements[1], elements[2], elements[3], nullptr);
  if (!gst_element_link_many(elements[0], elements[1], elements[2], elements[3], nullptr))
    return std::unexpected(std::string("cannot link the cue's elements"));

  // The push takes ownership of the buffer, so it is not unreferenced here even when the push
  // fails.
  const GstFlowReturn pushed = gst_app_src_push_buffer(GST_APP_SRC(src), scaled_buffer(r));
  if (pushed != GST_FLOW_OK) return std::unexpected(std::string(gst_flow_get_name(pushed)));
  // Without this the sink would wait for more data, no EOS message would come, and every cue would
  // run into the time limit.
  const GstFlowReturn ended = gst_app_src_end_of_stream(GST_APP_SRC(src));
  if (ended != GST_FLOW_OK) return std::unexpected(std::string(gst_flow_get_name(ended)));

  p.bus = gst_element_get_bus(p.pipeline);
  if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    std::string why = "the state change was refused";
    if (p.bus) {
      // The filter discards waiting messages of other kinds. When no error is queued, the general
      // text above stays.
      if (GstMessage* m = gst_bus_pop_filtered(p.bus, GST_MESSAGE_ERROR)) {
        why = error_text(m);
        gst_message_unref(m);
      }
    }
    return std::unexpected(fmt::format("cannot start playback: {}", why));
  }
  if (!p.bus) return std::unexpected(std::string("no bus"));

  const auto deadline = CueClock::now() + kPlaybackLimit;
  std::optional<CueClock::time_point> playing_at;
  for (;;) {
    const auto left = deadline - CueClock::now();
    // Leaving here also keeps a negative remainder from being cast to a huge unsigned timeout
    // below.
    if (left <= left.zero()) break;
    GstMessage* m = gst_bus_timed_pop(
        p.bus, static_cast<GstClockTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count()));
    // Null means that the wait ran out; the next pass finds no time left and leaves the loop.
    if (!m) continue;
    // An empty optional means keep waiting. Holding the result here lets each message be released
    // in one place before the return.
    std::optional<std::expected<void, std::string>> outcome;
    switch (GST_MESSAGE_TYPE(m)) {
      case GST_MESSAGE_STATE_CHANGED: {
        GstState old_state, new_state, pending;
        gst_message_parse_state_changed(m, &old_state, &new_state, &pending);
        // The elements post state changes of their own, so only the pipeline's first arrival at
        // PLAYING counts as the start of the sound.
        if (GST_MESSAGE_SRC(m) == GST_OBJECT(p.pipeline) && new_state == GST_STATE_PLAYING && !playing_at) {
          playing_at = CueClock::now();
          OVIST_LOG_INFO(kTarget, "sound cue playing", {"pack", pack_name(r.pack)}, {"cue", cue_name(r.cue)},
                         {"volume", r.volume}, {"latency_ms", ms_since(r.queued_at)});
        }
        break;
      }
      case GST_MESSAGE_ERROR:
        outcome = std::unexpected(error_text(m));
        break;
      case GST_MESSAGE_EOS:
        if (playing_at) {
          OVIST_LOG_DEBUG(kTarget, "sound cue finished", {"cue", cue_name(r.cue)}, {"played_ms", ms_since(*playing_at)});
        } else {
          OVIST_LOG_DEBUG(kTarget, "sound cue finished", {"cue", cue_name(r.cue)});
        }
        outcome = std::expected<void, std::string>{};
        break;
      default:
        break;
    }
    gst_message_unref(m);
    if (outcome) return *outcome;
  }
  return std::unexpected(fmt::format("playback did not finish within {}s", kPlaybackLimit.count()));
}

// The cue thread logs a failed cue and goes on to the next, so an error from play_cue does not end
// the player.
std::expected<std::shared_ptr<CuePlayer>, std::string> start_thread() {
  auto started = sounds::start_thread(play_cue);
  if (!started) return std::unexpected(fmt::format("cannot start the sound cue thread: {}", started.error()));
  return started;
}

}  // namespace ovist_recorder::sounds::gst
