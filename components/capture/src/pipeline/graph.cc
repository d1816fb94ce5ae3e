// The capture graph builder: source, pacing, encoder chain, segment muxer and audio tracks.
#include "capture/pipeline/graph.h"

#include <fmt/format.h>

#include <algorithm>

#include "capture/audio/track_chain.h"
#include "capture/pipeline/graph_ops.h"
#include "capture/pipeline/graph_rules.h"
#include "capture/pipeline/pacing.h"
#include "capture/pipeline/resize.h"
#include "engine/transcode/video_encoder.h"
#include "protocol/settings/capture_limits.h"
#include "runtime/log.h"

namespace ovist_capture::pipeline {

namespace {

// Builds the capture pipeline and returns it in a CaptureGraph, without setting its state. Video
// runs from the source through pacing, a rate filter, an optional tee, conversion, a leaky queue,
// the encoder and a parser to the segment muxer, and each configured audio track joins at that
// muxer. Until add_and_link takes the video chain, build() must free loose elements and caps
// itself on failure; after that the pipeline owns them. An early return destroys the graph, whose
// release() stops and drops the pipeline.
constexpr const char* kGraphTarget = "ovist_capture::pipeline";
namespace pl = ovist_protocol::library;
namespace transcode = ovist_engine::transcode;

GstElement* ref(GstElement* e) { return e ? GST_ELEMENT(gst_object_ref(e)) : nullptr; }

// Frees an element that no bin has taken. Sinking turns the floating reference into an owned one,
// which is then dropped. Null and parented elements are skipped, so callers can pass lists that
// mix both.
void drop_floating(GstElement* e) {
  if (e && !GST_OBJECT_PARENT(e)) gst_object_unref(gst_object_ref_sink(e));
}

// The result is a floating reference: it must end up in a bin or go through drop_floating.
CaptureResult<GstElement*> make_element(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) return std::unexpected(CaptureError(MissingElement{factory}));
  return e;
}

// A capsfilter over caps the caller hands over.
CaptureResult<GstElement*> make_with_caps(GstCaps* caps) {
  auto filter = audio::make_capsfilter(caps);
  // Released whether or not the filter was made, so callers must not unref the caps after this
  // call.
  gst_caps_unref(caps);
  return filter;
}

const char* parser_for(ovist_protocol::settings::VideoCodec codec) {
  switch (codec) {
    case ovist_protocol::settings::VideoCodec::hevc:
      return "h265parse";
    case ovist_protocol::settings::VideoCodec::av1:
      return "av1parse";
    default:
      // Any codec other than HEVC and AV1 is parsed as H.264.
      return "h264parse";
  }
}

}  // namespace

// Relies on the pointer members starting out null, since the assignment first runs release() on
// this new object.
CaptureGraph::CaptureGraph(CaptureGraph&& o) noexcept { *this = std::move(o); }

CaptureGraph& CaptureGraph::operator=(CaptureGraph&& o) noexcept {
  // Without this check, release() would tear down the very graph being moved.
  if (this == &o) return *this;
  release();
  video_source = std::move(o.video_source);
  // Raw pointers are exchanged for null, so the moved-from graph's destructor does not unref them
  // a second time.
  source = std::exchange(o.source, nullptr);
  frame_tap = std::move(o.frame_tap);
  // A moved-from optional still counts as engaged, so it is emptied explicitly.
  o.frame_tap.reset();
  tracks = std::move(o.tracks);
  router_states = std::move(o.router_states);
  encoder = std::move(o.encoder);
  pipeline = std::exchange(o.pipeline, nullptr);
  encoder_queue = std::exchange(o.encoder_queue, nullptr);
  videorate = std::exchange(o.videorate, nullptr);
  frame_period_ns = o.frame_period_ns;
  locations = std::move(o.locations);
  video_end = std::move(o.video_end);
  stats = std::move(o.stats);
  return *this;
}

CaptureGraph::~CaptureGraph() { release(); }

// The router states and the frame tap go while the pipeline still exists, then the extra element
// references, then the pipeline itself. The pointers are nulled, so a second call does nothing.
void CaptureGraph::release() {
  router_states.clear();
  frame_tap.reset();
  for (GstElement** e : {&source, &encoder_queue, &videorate}) {
    if (*e) gst_object_unref(*e);
    *e = nullptr;
  }
  if (pipeline) {
    // An element has to reach NULL before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }
}

CaptureResult<CaptureGraph> build(const session::CaptureConfig& config, VideoSource source,
                                  const encoder::EncoderCandidate& candidate,
                                  ovist_protocol::status::EncoderInfo info, std::function<void()> first_frame) {
  if (auto ok = check_rate_and_length(config.fps, config.segment_length); !ok) return std::unexpected(ok.error());
  const auto picture = source_size(source);
  const auto size = output_size(picture.width, picture.height, config.max_height);
  const auto gop = keyframe_interval(config.fps, config.segment_length);

  CaptureGraph graph;
  graph.encoder = std::move(info);
  graph.pipeline = gst_pipeline_new("ovist-capture");
  // Turns the floating reference into the one that release() gives back.
  gst_object_ref_sink(graph.pipeline);
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(graph.pipeline), clock);
  gst_object_unref(clock);
  GstElement* pipe = graph.pipeline;

  auto src = make_source_element(source, SourceWishes{config.fps, config.show_cursor});
  if (!src) return std::unexpected(src.error());
  // Moved only after source_size and make_source_element have read it. The destructor body runs
  // before the members go, so the source outlives the stop of the pipeline.
  graph.video_source = std::move(source);

  // rate_caps and input_caps belong to this function until make_with_caps takes each of them,
  // which is why every failure before that point unrefs them.
  GstCaps* rate_caps = gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, int(config.fps), 1, nullptr);
  std::string format(transcode::encode_format(candidate));
  GstCaps* input_caps = encode_caps(format, size);

  GstElement* queue = gst_element_factory_make("queue", "encoder-queue");
  // Only the buffer count limits the queue, as zero switches the other two limits off. When the
  // encoder falls behind, the oldest waiting frame is dropped instead of blocking the source.
  g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", guint(encoder_queue_buffers(config.fps)),
               "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);

  const auto kbps = ovist_protocol::settings::video_bitrate_kbps(size.width, size.height, config.fps, candidate.codec,
                                                                 config.quality);
  // The second value is one and a half times the bitrate: 8000 kbps gives 12000.
  transcode::EncoderSettings settings{kbps, kbps * 3 / 2, gop, true, false};
  auto enc = transcode::configure(candidate, settings);
  // The list must name each element made so far that has no parent yet; a null tee is allowed.
  // Caps are not covered and need their own unref.
  auto fail = [&](CaptureError e, std::initializer_list<GstElement*> loose) -> CaptureResult<CaptureGraph> {
    for (auto* l : loose) drop_floating(l);
    return std::unexpected(std::move(e));
  };
  if (!enc) {
    gst_caps_unref(rate_caps);
    gst_caps_unref(input_caps);
    return fail(error::from_engine(enc.error()), {*src, queue});
  }
  OVIST_LOG_INFO(kGraphTarget, "capture video", {"encoder", candidate.element}, {"width", size.width},
                 {"height", size.height}, {"fps", config.fps}, {"kbps", kbps}, {"gop", gop});

  GstElement* tee = nullptr;
  if (config.frame_tap) {
    tee = gst_element_factory_make("tee", "frame-tee");
    // Lets the tee report success even while none of its outputs is linked, instead of stopping
    // the stream.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
  }

  if (!gst_bin_add(GST_BIN(pipe), *src)) {
    gst_caps_unref(rate_caps);
    gst_caps_unref(input_caps);
    return fail(Build{"Failed to add elements"}, {*src, queue, *enc, tee});
  }
  // An extra reference for the graph. From here the pipeline owns the source, so it no longer
  // appears in the lists of loose elements.
  graph.source = ref(*src);

  auto pacing = pacing_elements(config.fps);
  if (!pacing) {
    gst_caps_unref(rate_caps);
    gst_caps_unref(input_caps);
    return fail(pacing.error(), {queue, *enc, tee});
  }
  graph.frame_period_ns = pacing->frame_period_ns;
  if (auto ok = attach(*pacing, pipe, *src); !ok) {
    gst_caps_unref(rate_caps);
    gst_caps_unref(input_caps);
    return fail(ok.error(), {queue, *enc, tee});
  }
  graph.videorate = ref(pacing->videorate);

  // The video chain, in link order.
  std::vector<GstElement*> chain;
  auto rate_filter = make_with_caps(rate_caps);
  if (!rate_filter) {
    gst_caps_unref(input_caps);
    return fail(rate_filter.error(), {queue, *enc, tee});
  }
  chain.push_back(*rate_filter);
  // Here the tap sees frames at the capture rate but before scaling, which is why it is given the
  // source's picture size further down.
  if (tee) chain.push_back(tee);
  auto convert = make_element("videoconvertscale");
  if (!convert) {
    gst_caps_unref(input_caps);
    return fail(convert.error(), {*rate_filter, queue, *enc, tee});
  }
  chain.push_back(*convert);
  auto encode_filter = make_with_caps(input_caps);
  if (!encode_filter) return fail(encode_filter.error(), {*rate_filter, queue, *enc, tee, *convert});
  chain.push_back(*encode_filter);
  chain.push_back(queue);
  auto adapter = transcode::memory_adapter(true, candidate.system_memory);
  if (!adapter) {
    for (auto* e : chain) drop_floating(e);
    // The encoder is not in the chain yet, so it has to be dropped separately.
    return fail(error::from_engine(adapter.error()), {*enc});
  }
  chain.insert(chain.end(), adapter->begin(), adapter->end());
  chain.push_back(*enc);
  if (GstCaps* profile = transcode::profile_caps(candidate)) {
    auto profile_filter = make_with_caps(profile);
    if (!profile_filter) {
      for (auto* e : chain) drop_floating(e);
      return std::unexpected(profile_filter.error());
    }
    chain.push_back(*profile_filter);
  }
  auto parser = make_element(parser_for(candidate.codec));
  if (!parser) {
    for (auto* e : chain) drop_floating(e);
    return std::unexpected(parser.error());
  }
  chain.push_back(*parser);
  auto last = make_element("queue");
  if (!last) {
    for (auto* e : chain) drop_floating(e);
    return std::unexpected(last.error());
  }
  chain.push_back(*last);
  // On failure add_and_link frees what it could not add, and the rest belongs to the pipeline, so
  // no further cleanup is needed here or below.
  if (auto ok = add_and_link(pipe, chain); !ok) return std::unexpected(ok.error());
  if (!gst_element_link(pacing->videorate, chain.front()))
    return std::unexpected(CaptureError(Build{link_failure_text(pacing->videorate, chain.front())}));
  graph.encoder_queue = ref(queue);
  follow_source_size(*convert, *encode_filter, *enc,
                     SizeRule{config.max_height, config.fps, gop, config.quality, candidate, format}, size);

  if (tee) {
    auto tap = frames::frame_tap(pipe, tee, config.frame_tap_fps, config.frame_tap_height,
                                 std::uint32_t(std::max<std::int64_t>(picture.width, 0)),
                                 std::uint32_t(std::max<std::int64_t>(picture.height, 0)), config.fps);
    if (!tap) return std::unexpected(tap.error());
    graph.frame_tap.emplace(std::move(*tap));
  }

  graph.stats = stats::create(std::move(first_frame));
  stats::attach_probes(graph.stats, queue, *enc);

  graph.locations = std::make_shared<SegmentLocations>();
  // One object shared by the muxer, the probe side set up by follow_video_end, and the graph.
  graph.video_end = std::make_shared<VideoEnd>();
  auto mux = make_splitmuxsink(config.segments, config.segment_length, graph.locations, graph.video_end);
  if (!mux) return std::unexpected(mux.error());
  if (!gst_bin_add(GST_BIN(pipe), *mux)) {
    // A muxer the bin did not take is still floating and would otherwise leak.
    drop_floating(*mux);
    return std::unexpected(CaptureError(Build{"Failed to add elements"}));
  }
  if (auto ok = link_to_muxer(*last, *mux, "video"); !ok) return std::unexpected(ok.error());
  split_at_size_changes(*mux, *last);
  follow_video_end(*last, graph.video_end);

  graph.tracks.push_back(pl::TrackInfo{
      0, pl::TrackKind{pl::VideoTrack{size.width, size.height, config.fps, candidate.codec}}, "Video"});
  // Track 0 is the video, so audio entry i is listed as i + 1, while its chain is built with plain
  // i: the first audio track has chain index 0 and track number 1.
  for (std::size_t i = 0; i < config.tracks.size(); ++i) {
    const auto& track = config.tracks[i];
    auto built = audio::build_track_chain(GST_BIN(pipe), std::uint32_t(i), track);
    if (!built) return std::unexpected(built.error());
    auto parsed = audio::build_track_encoder(GST_BIN(pipe), built->tail);
    if (!parsed) return std::unexpected(parsed.error());
    GstElement* aq = gst_element_factory_make("queue", nullptr);
    // Only time limits this queue, at 30 seconds, which leaves room for audio to wait while
    // splitmuxsink gathers video. The guint64 cast matters because the arguments are variadic.
    g_object_set(aq, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(30000000000ull), nullptr);
    // With a single element this only adds it; the link to the audio encoder follows separately.
    if (auto ok = add_and_link(pipe, {aq}); !ok) return std::unexpected(ok.error());
    if (!gst_element_link(*parsed, aq)) return std::unexpected(CaptureError(Build{link_failure_text(*parsed, aq)}));
    if (auto ok = link_to_muxer(aq, *mux, "audio_%u"); !ok) return std::unexpected(ok.error());
    graph.tracks.push_back(pl::TrackInfo{
        std::uint32_t(i + 1),
        pl::TrackKind{pl::AudioTrack{ovist_protocol::AudioTrackId{track.id}, track.settings_source, 48000, 2}},
        track.name});
    graph.router_states.push_back(std::move(built->state));
  }
  // Left until all branches are in place, so a failure further up returns before this runs.
  if (auto ok = link_source(*pacing, *src); !ok) return std::unexpected(ok.error());
  return graph;
}

}  // namespace ovist_capture::pipeline
