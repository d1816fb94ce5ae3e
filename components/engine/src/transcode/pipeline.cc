// Running engine pipelines over GStreamer's bus.
#include "engine/transcode/pipeline.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <unistd.h>

#include <string>

#include "runtime/files/footage_file.h"

namespace ovist_engine::transcode {

namespace {

using Clock = std::chrono::steady_clock;

struct Unref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
using BusPtr = std::unique_ptr<GstBus, Unref>;

// Drops the popped message at the end of its scope, which in run_pipeline is every pass of the
// loop. It must not be copied, or the message would be released twice.
struct MessagePtr {
  GstMessage* m = nullptr;
  ~MessagePtr() {
    if (m) gst_message_unref(m);
  }
};

void report(const cut::Progress& progress, float value) {
  if (progress) progress(value);
}

// The descriptor a file source holds, kept as descriptor + 1 (a datum is never null).
constexpr const char* kFootageFdKey = "ovist-footage-fd";
// Runs when the source element is destroyed or the datum replaced, so the descriptor stays open as
// long as the element may need it.
void close_footage_fd(gpointer held) { ::close(GPOINTER_TO_INT(held) - 1); }

}  // namespace

EngineResult<void> init() {
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "initialisation failed";
    if (error) g_error_free(error);
    return std::unexpected(EngineError{Init{text}});
  }
  return {};
}

// The element comes back with a floating reference, which the bin it is added to takes over.
EngineResult<GstElement*> element(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) return std::unexpected(EngineError{MissingElement{factory}});
  return e;
}

EngineResult<GstElement*> footage_source(const std::filesystem::path& path) {
  auto file = ovist_runtime::files::open_footage(path);
  if (!file) return std::unexpected(EngineError{Io{path, std::move(file.error())}});
  // direct read: the source opens only the descriptor open_footage judged, by its /proc name
  auto src = element("filesrc");
  if (!src) return src;
  // Released only once the element exists; if making it fails, the descriptor still belongs to
  // file.
  const int fd = file->release();
  g_object_set_data_full(G_OBJECT(*src), kFootageFdKey, GINT_TO_POINTER(fd + 1), close_footage_fd);
  // The open descriptor's own name: the source opens the very file that was judged, whatever is
  // put at the path meanwhile.
  const std::string location = fmt::format("/proc/self/fd/{}", fd);
  g_object_set(*src, "location", location.c_str(), nullptr);
  return *src;
}

EngineError build_error(std::string message) { return EngineError{Build{std::move(message)}}; }

// Expects an error message, and copies the texts out before the GLib values are freed. The element
// path stays unset when the message has no source.
EngineError pipeline_error(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  Pipeline out;
  if (GST_MESSAGE_SRC(message)) {
    gchar* path = gst_object_get_path_string(GST_MESSAGE_SRC(message));
    out.element = path ? path : "";
    g_free(path);
  }
  out.message = error && error->message ? error->message : "";
  if (debug) out.debug = std::string(debug);
  if (error) g_error_free(error);
  g_free(debug);
  return EngineError{std::move(out)};
}

// Runs the pipeline until end of stream, error, cancel or limit, and blocks the caller meanwhile.
// Once the bus is there, every exit goes through finish, so streaming threads have stopped on
// return; gif_pipeline relies on this.
EngineResult<void> run_pipeline(GstElement* pipeline, std::optional<std::chrono::nanoseconds> expected_duration,
                                const cut::Progress& progress, const cut::CancelFlag& cancel,
                                const RunLimits& limits) {
  BusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return std::unexpected(build_error("pipeline has no bus"));
  auto finish = [&](EngineResult<void> result) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return result;
  };
  GstState current = GST_STATE_VOID_PENDING;
  // A timeout of zero only looks at the state, so a pipeline that already plays is not started
  // again.
  gst_element_get_state(pipeline, &current, nullptr, 0);
  if (current != GST_STATE_PLAYING &&
      gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return finish(std::unexpected(build_error("Element failed to change its state")));
  }
  const auto started = Clock::now();
  auto last_advance = started;
  std::optional<gint64> last_position;
  // Without a positive duration no fraction can be computed, and the position then serves the
  // stall limit alone.
  const bool report_progress = expected_duration && expected_duration->count() > 0;
  for (;;) {
    if (cancel && cancel->load()) return finish(std::unexpected(EngineError{Cancelled{}}));
    const auto now = Clock::now();
    // Counts from the start, whatever progress is made; the stall limit below counts from the last
    // rise in position.
    if (limits.time_limit && now - started > *limits.time_limit) {
      return finish(std::unexpected(EngineError{Timeout{*limits.time_limit}}));
    }
    if (limits.stall_limit && now - last_advance > *limits.stall_limit) {
      return finish(std::unexpected(EngineError{Timeout{*limits.stall_limit}}));
    }
    // Waits at most 100 ms, so cancel and both limits are checked even on a silent bus. Messages
    // other than end of stream and error are dropped.
    MessagePtr msg{gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND,
                                              static_cast<GstMessageType>(GST_MESSAGE_ANY))};
    if (msg.m && GST_MESSAGE_TYPE(msg.m) == GST_MESSAGE_EOS) {
      report(progress, 1.0f);
      return finish({});
    }
    if (msg.m && GST_MESSAGE_TYPE(msg.m) == GST_MESSAGE_ERROR) return finish(std::unexpected(pipeline_error(msg.m)));
    if (!report_progress && !limits.stall_limit) continue;
    gint64 position = 0;
    if (!gst_element_query_position(pipeline, GST_FORMAT_TIME, &position) || position < 0) continue;
    // Positions can go back for a moment (another sink answers): report only rises.
    if (last_position && position <= *last_position) continue;
    last_position = position;
    last_advance = Clock::now();
    if (report_progress) {
      // Capped below 1, since the stream may outlast the estimate: 12 s of an expected 10 s gives
      // 0.999. The full 1.0 is sent only at end of stream.
      const double fraction = static_cast<double>(position) / static_cast<double>(expected_duration->count());
      report(progress, static_cast<float>(std::min(fraction, 0.999)));
    }
  }
}

// Waits for one state change or seek to complete, with ASYNC_DONE as the sign of success. It
// leaves the pipeline's state alone, also on failure.
EngineResult<void> wait_ready(GstElement* pipeline, std::chrono::nanoseconds limit) {
  BusPtr bus(gst_element_get_bus(pipeline));
  if (!bus) return std::unexpected(build_error("pipeline has no bus"));
  MessagePtr msg{gst_bus_timed_pop_filtered(
      bus.get(), static_cast<GstClockTime>(limit.count()),
      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE))};
  if (!msg.m) return std::unexpected(EngineError{Timeout{limit}});
  switch (GST_MESSAGE_TYPE(msg.m)) {
    case GST_MESSAGE_ERROR:
      return std::unexpected(pipeline_error(msg.m));
    case GST_MESSAGE_EOS:
      return std::unexpected(EngineError{Invalid{"stream ended before the requested position"}});
    default:
      return {};
  }
}

// Pauses the pipeline, seeks to the time and writes the bytes of the frame the sink holds there,
// returning their number. The pipeline is not stopped on any path; that is left to the caller.
EngineResult<std::uint64_t> grab_to_file(GstElement* pipeline, MediaTime time, GstElement* sink,
                                         const std::filesystem::path& output, ovist_runtime::files::FileOps* files) {
  constexpr std::chrono::nanoseconds kStep = std::chrono::seconds(20);
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(build_error("Element failed to change its state"));
  }
  // The seek needs a prerolled pipeline. This wait also takes the first ASYNC_DONE off the bus, so
  // the second wait cannot mistake it for the end of the seek.
  if (auto r = wait_ready(pipeline, kStep); !r) return std::unexpected(r.error());
  // Microseconds to nanoseconds, with negative times moved to the start.
  const gint64 at = std::max<std::int64_t>(time.value, 0) * 1000;
  // The flush throws away the frame prerolled at the start, and the accurate flag asks for the
  // exact time instead of a nearby keyframe.
  if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                               static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at)) {
    return std::unexpected(build_error("seek failed: the pipeline refused the seek"));
  }
  if (auto r = wait_ready(pipeline, kStep); !r) return std::unexpected(r.error());
  // Prerolled, the sink holds its frame already; the wait still has the step's deadline.
  GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), static_cast<GstClockTime>(kStep.count()));
  if (!sample) return std::unexpected(EngineError{Invalid{"no frame at that time"}});
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!buffer) {
    gst_sample_unref(sample);
    return std::unexpected(EngineError{Invalid{"sample has no buffer"}});
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return std::unexpected(build_error("Failed to map buffer readable"));
  }
  if (map.size == 0) {
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    return std::unexpected(EngineError{Invalid{"empty thumbnail frame"}});
  }
  // Only a view of the mapped memory, so the write has to finish before the buffer is unmapped and
  // the sample released.
  const std::string_view bytes(reinterpret_cast<const char*>(map.data), map.size);
  auto written = cut::write_file_atomic(output, bytes, files);
  const std::uint64_t size = map.size;
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  if (!written) return std::unexpected(EngineError{Io{written.error().path, written.error().source}});
  return size;
}

}  // namespace ovist_engine::transcode
