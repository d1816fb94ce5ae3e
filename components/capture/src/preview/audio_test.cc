// The audio test graph (track chains, optional mixer, AAC, mp4mux, filesink), the probe that
// watches the encoded audio, and the recording loop on the bus.
#include "capture/preview/audio_test.h"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "capture/audio/track_chain.h"
#include "capture/levels/meter.h"
#include "capture/pipeline/graph_ops.h"
#include "engine/errors.h"
#include "runtime/log.h"

namespace ovist_capture::preview {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kAudioTestTarget = "ovist_capture::preview";
constexpr const char* kPipelineName = "ovist-audio-test";
// Each wait on the bus is capped at this, so the recording loop gets back to its cancel flag and
// time limits even when no message arrives.
constexpr GstClockTime kBusWait = 20 * GST_MSECOND;

// Shared by the streaming thread, which writes it in watch_buffer, and the recording loop, which
// reads it; every access holds `lock`. PTS values are nanoseconds of stream time, while
// `first_seen` is steady-clock time, so the two must not be mixed.
struct TestProbeState {
  std::mutex lock;
  // Means something only once `first_seen` is set; the 0 here is not a timestamp.
  std::uint64_t first_pts = 0;
  std::optional<Clock::time_point> first_seen;
  // The furthest end among the buffers seen so far, not necessarily the end of the latest one.
  std::optional<std::uint64_t> end;
};

// Runs on the streaming thread for each encoded buffer. It only observes: every path returns OK,
// so nothing is dropped or held back from the muxer.
GstPadProbeReturn watch_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // A buffer without a timestamp neither starts the recording clock nor extends the span.
  if (buffer == nullptr || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  TestProbeState* state = static_cast<std::shared_ptr<TestProbeState>*>(data)->get();
  const std::uint64_t pts = GST_BUFFER_PTS(buffer);
  // An unknown duration counts as zero: a buffer at 40 ms without one ends at 40 ms, one lasting
  // 20 ms ends at 60 ms.
  const std::uint64_t e = pts + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
  std::lock_guard guard(state->lock);
  if (!state->first_seen) {
    state->first_pts = pts;
    state->first_seen = Clock::now();
  }
  // Taking the maximum keeps the end from moving backwards: after ends of 60 ms and 50 ms it stays
  // at 60 ms.
  state->end = state->end ? std::max(*state->end, e) : e;
  return GST_PAD_PROBE_OK;
}

std::string element_name(GstElement* e) {
  gchar* name = gst_element_get_name(e);
  std::string text = name != nullptr ? name : "";
  // gst_element_get_name returns a copy that the caller frees, and g_free accepts null, so both
  // cases end here.
  g_free(name);
  return text;
}

CaptureError link_failure(GstElement* a, GstElement* b) {
  return error::from_build_text("Failed to link elements '" + element_name(a) + "' and '" + element_name(b) + "'");
}

CaptureError missing_factory(const char* factory) {
  return error::from_build_text(std::string("Failed to find element factory with name '") + factory +
                                "' for creating element");
}

// Lets the recording loop leave a pass by `continue` or `return` without leaking the message it
// popped.
struct MessageUnref {
  void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

// The mixer, its caps filter and one queue per chain; the caps filter is the source to encode.
CaptureResult<GstElement*> mix_chains(GstElement* pipeline, const std::vector<audio::TrackChain>& chains) {
  auto mixer = audio::make_test_mixer();
  if (!mixer) return std::unexpected(std::move(mixer.error()));
  audio::CapsRef caps = audio::CapsRef::adopt(audio::track_caps());
  auto filter = audio::make_capsfilter(caps.get());
  if (!filter) {
    // The mixer is in no bin yet, so nobody else would release it. Sinking its floating reference
    // first makes it an owned one, which the unref then drops.
    gst_object_unref(gst_object_ref_sink(*mixer));
    return std::unexpected(std::move(filter.error()));
  }
  // From a successful add on, the pipeline owns the mixer; only the filter still needs releasing
  // by hand if this step fails.
  if (!gst_bin_add(GST_BIN(pipeline), *mixer)) {
    gst_object_unref(gst_object_ref_sink(*filter));
    return std::unexpected(error::from_build_text("Failed to add elements"));
  }
  if (!gst_bin_add(GST_BIN(pipeline), *filter)) return std::unexpected(error::from_build_text("Failed to add elements"));
  // Both elements must already be in the pipeline here, as GStreamer links only elements that
  // share a parent.
  if (!gst_element_link(*mixer, *filter)) return std::unexpected(link_failure(*mixer, *filter));
  for (const auto& chain : chains) {
    // A queue hands its buffers on from a thread of its own, so one track waiting at the mixer
    // does not block the thread that feeds another.
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    if (queue == nullptr) return std::unexpected(missing_factory("queue"));
    if (!gst_bin_add(GST_BIN(pipeline), queue)) return std::unexpected(error::from_build_text("Failed to add element"));
    if (!gst_element_link(chain.tail, queue)) return std::unexpected(link_failure(chain.tail, queue));
    if (!gst_element_link(queue, *mixer)) return std::unexpected(link_failure(queue, *mixer));
  }
  // A borrowed pointer: the pipeline owns the filter, and build_graph only links the encoder
  // behind it.
  return *filter;
}

// Filled step by step by build_graph and kept by record_audio_test, so the cleanup there sees
// however much was built when a step failed.
struct Graph {
  levels::OpenedTracks opened;
  GstElement* parser = nullptr;  // owned by the pipeline
  bool file_sink_made = false;
};

// Everything up to the file sink; `graph.file_sink_made` tells whether a failure must remove
// the file.
CaptureResult<void> build_graph(const AudioTestRequest& request, Graph& graph) {
  auto opened = levels::open_tracks(kPipelineName, request.tracks);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Stored before anything else is added, so that a failure in a later step still finds the
  // pipeline and sets it to NULL.
  graph.opened = std::move(*opened);
  GstElement* pipeline = graph.opened.pipeline.get();

  // Needs at least one chain from open_tracks. A single track goes straight to the encoder; with
  // three, three queues feed the mixer and `source` becomes the caps filter behind it.
  GstElement* source = graph.opened.chains.front().tail;
  if (graph.opened.chains.size() > 1) {
    auto mixed = mix_chains(pipeline, graph.opened.chains);
    if (!mixed) return std::unexpected(std::move(mixed.error()));
    source = *mixed;
  }
  auto parser = audio::build_track_encoder(GST_BIN(pipeline), source);
  if (!parser) return std::unexpected(std::move(parser.error()));
  graph.parser = *parser;

  const fs::path folder = request.path.parent_path();
  // A bare file name such as "test.mp4" has no parent folder, and there is nothing to create. A
  // folder that already exists is not an error for create_directories.
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(error::from_build_text("creating " + folder.string() + ": " + ec.message()));
  }
  GstElement* mux = gst_element_factory_make("mp4mux", nullptr);
  if (mux == nullptr) return std::unexpected(CaptureError(MissingElement{"mp4mux"}));
  GstElement* sink = gst_element_factory_make("filesink", nullptr);
  if (sink == nullptr) {
    gst_object_unref(gst_object_ref_sink(mux));
    return std::unexpected(missing_factory("filesink"));
  }
  // Raised before the sink learns its path, so every failure from here on makes record_audio_test
  // remove whatever is at that path.
  graph.file_sink_made = true;
  // With "async" off, the sink does not hold up the pipeline's change to PLAYING until a first
  // buffer reaches it.
  g_object_set(sink, "location", request.path.c_str(), "async", FALSE, nullptr);
  if (!gst_bin_add(GST_BIN(pipeline), mux)) {
    gst_object_unref(gst_object_ref_sink(sink));
    return std::unexpected(error::from_build_text("Failed to add elements"));
  }
  if (!gst_bin_add(GST_BIN(pipeline), sink)) return std::unexpected(error::from_build_text("Failed to add elements"));
  if (!gst_element_link(graph.parser, mux)) return std::unexpected(link_failure(graph.parser, mux));
  if (!gst_element_link(mux, sink)) return std::unexpected(link_failure(mux, sink));
  return {};
}

// The span runs from the first timestamp to the furthest end, and is zero when no timed buffer
// came through. A first PTS of 20 ms and an end of 5020 ms give 5 s.
std::chrono::nanoseconds encoded_span(TestProbeState& state) {
  std::lock_guard guard(state.lock);
  if (!state.first_seen || !state.end || *state.end < state.first_pts) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(*state.end - state.first_pts);
}

// Needs a graph that build_graph completed. The router is handed back through the parameter
// instead of being kept here, so the caller can stop it whichever way this returns.
CaptureResult<AudioTestOutcome> run(const AudioTestRequest& request, const CancelFlag& cancel, Graph& graph,
                                    std::optional<audio::AudioRouter>& router) {
  GstElement* pipeline = graph.opened.pipeline.get();
  auto state = std::make_shared<TestProbeState>();
  // The probe sits behind the parser, so it counts audio that was really encoded. It is installed
  // before start_tracks so that the first buffer cannot slip past it.
  GstPad* pad = gst_element_get_static_pad(graph.parser, "src");
  if (pad == nullptr) return std::unexpected(error::from_build_text("aacparse without src pad"));
  // The probe holds a share of the state of its own, dropped with the probe.
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER, watch_buffer, new std::shared_ptr<TestProbeState>(state),
      [](gpointer p) { delete static_cast<std::shared_ptr<TestProbeState>*>(p); });
  // Gives back only the reference taken above; the element keeps its pad, and the pad keeps the
  // probe.
  gst_object_unref(pad);
  auto bus = audio::GstRef<GstBus>::adopt(gst_element_get_bus(pipeline));
  if (!bus) return std::unexpected(error::from_build_text("pipeline has no bus"));

  auto started = levels::start_tracks(pipeline, std::move(graph.opened.chains));
  if (!started) return std::unexpected(std::move(started.error()));
  // A successful start may come without a router, in which case there is none to stop later.
  if (*started) router.emplace(std::move(**started));

  // Taken after the tracks have started, so the time that start took is not charged to the
  // first-audio limit.
  const auto start = Clock::now();
  std::optional<Clock::time_point> eos_sent;
  const std::string limit_text = ovist_engine::transcode::duration_text(kFirstAudioLimit);
  // A null flag means the recording cannot be cancelled. Otherwise the flag is read once per pass.
  while (!(cancel && cancel->load())) {
    std::optional<Clock::time_point> first_seen;
    {
      // Copies the value in a short scope, so the streaming thread is not blocked while this loop
      // waits on the bus.
      std::lock_guard guard(state->lock);
      first_seen = state->first_seen;
    }
    const auto now = Clock::now();
    if (!first_seen && now - start > kFirstAudioLimit) {
      return std::unexpected(error::from_build_text("no audio was encoded within " + limit_text));
    }
    // The length counts from the first encoded buffer, not from the start: with a length of 5 s
    // and first audio after 0.8 s, the end of stream goes out at about 5.8 s. `eos_sent` makes
    // this happen once.
    if (first_seen && !eos_sent && now - *first_seen >= request.length) {
      if (router) {
        router->stop();
        // Resetting it keeps the caller's cleanup from stopping the router a second time.
        router.reset();
      }
      pipeline::send_eos_from_sources(pipeline);
      // Read afresh because stopping the router can take time. `now` is then older than
      // `eos_sent`, so the check below sees a negative duration on this pass and does not fire.
      eos_sent = Clock::now();
    }
    if (eos_sent && now - *eos_sent > kFinaliseLimit) {
      return std::unexpected(error::from_build_text("the test file was not finalised within " +
                                                    ovist_engine::transcode::duration_text(kFinaliseLimit)));
    }
    MessagePtr message(gst_bus_timed_pop(bus.get(), kBusWait));
    // Null means the wait ran out; the next pass checks the cancel flag and the limits again.
    if (!message) continue;
    if (auto reading = levels::parse_level(message.get())) {
      // Called on the recording thread, so a slow callback delays cancellation and the time
      // checks.
      if (request.on_level) request.on_level(reading->track, reading->peak_db, reading->rms_db);
      continue;
    }
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      return std::unexpected(levels::message_error(message.get()));
    }
    if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS) {
      // The pipeline posts end of stream after its sink has received it, and so after the muxer
      // has finished the file. This also holds when the stream ends before the requested length.
      return AudioTestFinished{encoded_span(*state)};
    }
  }
  // Reached only through the cancel flag; the caller removes the file for this outcome.
  return AudioTestStopped{};
}

}  // namespace

// A file that was not there is fine and stays silent. Other failures are only logged, so the
// outcome of the test does not change.
void remove_test_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    OVIST_LOG_WARN(kAudioTestTarget, "removing an audio test file", {"path", path.string()}, {"error", ec.message()});
  }
}

CaptureResult<AudioTestOutcome> record_audio_test(const AudioTestRequest& request, const CancelFlag& cancel) {
  return record_audio_test(request, cancel, {});
}

CaptureResult<AudioTestOutcome> record_audio_test(const AudioTestRequest& request, const CancelFlag& cancel,
                                                  const GraphHook& before_play) {
  Graph graph;
  std::optional<audio::AudioRouter> router;
  // Both ways out of the recording pass through here, and the order matters: the router stops
  // first, the change to NULL then makes the sink close its file, and only after that may the file
  // be removed.
  auto finish = [&](CaptureResult<AudioTestOutcome> outcome) {
    if (router) {
      router->stop();
      router.reset();
    }
    if (graph.opened.pipeline) gst_element_set_state(graph.opened.pipeline.get(), GST_STATE_NULL);
    // Only a finished recording keeps its file; a cancelled one is a success as a result, but its
    // file goes too.
    const bool keep = outcome.has_value() && std::holds_alternative<AudioTestFinished>(*outcome);
    if (graph.file_sink_made && !keep) remove_test_file(request.path);
    return outcome;
  };
  if (auto built = build_graph(request, graph); !built) return finish(std::unexpected(std::move(built.error())));
  // Runs with the complete graph before start_tracks sets it going, and only when building
  // succeeded.
  if (before_play) before_play(graph.opened.pipeline.get());
  return finish(run(request, cancel, graph, router));
}

}  // namespace ovist_capture::preview
