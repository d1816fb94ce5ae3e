// The capture graph builder: source, pacing, encoder chain, segment muxer and audio tracks.
#include "capture/pipeline/graph.h"

#include <fmt/format.h>

#include <algorithm>

#include "capture/audio/stall_watch.h"
#include "capture/audio/track_chain.h"
#include "capture/pipeline/graph_ops.h"
#include "capture/pipeline/graph_rules.h"
#include "capture/pipeline/pacing.h"
#include "capture/pipeline/portal_frames.h"
#include "capture/pipeline/resize.h"
#include "capture/platform/portal.h"
#include "capture/platform/windows.h"
#include "capture/platform/x_display.h"
#include "engine/transcode/video_encoder.h"
#include "protocol/settings/capture_limits.h"
#include "runtime/log.h"

namespace ovist_capture::pipeline {

namespace {

constexpr const char* kGraphTarget = "ovist_capture::pipeline";
namespace pl = ovist_protocol::library;
namespace transcode = ovist_engine::transcode;

GstElement* ref(GstElement* e) { return e ? GST_ELEMENT(gst_object_ref(e)) : nullptr; }

void drop_floating(GstElement* e) {
  if (e && !GST_OBJECT_PARENT(e)) gst_object_unref(gst_object_ref_sink(e));
}

CaptureResult<GstElement*> make_element(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  if (!e) return std::unexpected(CaptureError(MissingElement{factory}));
  return e;
}

// A capsfilter over caps the caller hands over.
CaptureResult<GstElement*> make_with_caps(GstCaps* caps) {
  auto filter = audio::make_capsfilter(caps);
  gst_caps_unref(caps);
  return filter;
}

struct Source {
  CaptureSurface surface;
  std::int64_t width = 0;
  std::int64_t height = 0;
  const platform::MonitorDevice* monitor = nullptr;
};

CaptureResult<Source> resolve_source(const session::CaptureSource& source,
                                     const std::vector<platform::MonitorDevice>& monitors,
                                     const platform::PortalScreenCast* portal) {
  if (portal && !std::holds_alternative<session::Window>(source)) {
    const auto& stream = portal->stream();
    if (stream.width <= 0 || stream.height <= 0)
      return std::unexpected(CaptureError(Build{"the screen cast portal gave no stream size"}));
    return Source{{SurfaceKind::Display, stream.node_id, true}, stream.width, stream.height, nullptr};
  }
  if (std::holds_alternative<session::PrimaryMonitor>(source)) {
    auto it = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    if (it == monitors.end()) it = monitors.begin();
    if (it == monitors.end()) return std::unexpected(CaptureError(MonitorNotFound{"primary"}));
    return Source{{SurfaceKind::Display, it->hmonitor}, it->width, it->height, &*it};
  }
  if (const auto* m = std::get_if<session::Monitor>(&source)) {
    auto it = std::find_if(monitors.begin(), monitors.end(), [&](const auto& d) { return d.path == m->name; });
    if (it == monitors.end()) return std::unexpected(CaptureError(MonitorNotFound{m->name}));
    return Source{{SurfaceKind::Display, it->hmonitor}, it->width, it->height, &*it};
  }
  const auto& text = std::get<session::Window>(source).handle;
  auto xid = platform::parse_window_id(text);
  if (!xid) return std::unexpected(CaptureError(WindowNotFound{text}));
  auto size = platform::window_client_size(*xid);
  if (!size) return std::unexpected(CaptureError(WindowNotFound{text}));
  return Source{{SurfaceKind::Window, *xid}, size->width, size->height, nullptr};
}

const char* parser_for(ovist_protocol::settings::VideoCodec codec) {
  switch (codec) {
    case ovist_protocol::settings::VideoCodec::hevc:
      return "h265parse";
    case ovist_protocol::settings::VideoCodec::av1:
      return "av1parse";
    default:
      return "h264parse";
  }
}

}  // namespace

CaptureGraph::CaptureGraph(CaptureGraph&& o) noexcept { *this = std::move(o); }

CaptureGraph& CaptureGraph::operator=(CaptureGraph&& o) noexcept {
  if (this == &o) return *this;
  release();
  surface = o.surface;
  source = std::exchange(o.source, nullptr);
  frame_tap = std::move(o.frame_tap);
  o.frame_tap.reset();
  tracks = std::move(o.tracks);
  router_states = std::move(o.router_states);
  encoder = std::move(o.encoder);
  pipeline = std::exchange(o.pipeline, nullptr);
  encoder_queue = std::exchange(o.encoder_queue, nullptr);
  videorate = std::exchange(o.videorate, nullptr);
  frame_period_ns = o.frame_period_ns;
  locations = std::move(o.locations);
  stats = std::move(o.stats);
  portal = std::move(o.portal);
  return *this;
}

CaptureGraph::~CaptureGraph() { release(); }

void CaptureGraph::release() {
  router_states.clear();
  frame_tap.reset();
  for (GstElement** e : {&source, &encoder_queue, &videorate}) {
    if (*e) gst_object_unref(*e);
    *e = nullptr;
  }
  if (pipeline) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }
  portal.reset();
}

CaptureResult<CaptureGraph> build(const session::CaptureConfig& config,
                                  const std::vector<platform::MonitorDevice>& monitors,
                                  const encoder::EncoderCandidate& candidate,
                                  ovist_protocol::status::EncoderInfo info, std::function<void()> first_frame,
                                  std::shared_ptr<platform::PortalScreenCast> portal) {
  if (auto ok = check_rate_and_length(config.fps, config.segment_length); !ok) return std::unexpected(ok.error());
  auto source = resolve_source(config.source, monitors, portal.get());
  if (!source) return std::unexpected(source.error());
  const auto size = output_size(source->width, source->height, config.max_height);
  const auto gop = keyframe_interval(config.fps, config.segment_length);

  CaptureGraph graph;
  graph.surface = source->surface;
  graph.encoder = std::move(info);
  graph.pipeline = gst_pipeline_new("ovist-capture");
  gst_object_ref_sink(graph.pipeline);
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(graph.pipeline), clock);
  gst_object_unref(clock);
  GstElement* pipe = graph.pipeline;

  // The portal's PipeWire stream, or the X source: a monitor by its rectangle on the root window,
  // a window by its id.
  auto src = make_element(source->surface.portal ? "pipewiresrc" : "ximagesrc");
  if (!src) return std::unexpected(src.error());
  if (source->surface.portal) {
    // A screen cast sends frames when the screen changes: the last one is sent again at the
    // frame rate, so a still screen still records.
    const auto path = std::to_string(source->surface.handle);
    g_object_set(*src, "fd", gint(portal->pipewire_fd()), "path", path.c_str(), "keepalive-time",
                 gint(std::max<std::uint32_t>(1, 1000 / config.fps)), nullptr);
    // A stream that died sends nothing and reports nothing: its silence is the error.
    audio::watch_for_stall(*src, kScreenCastStallLimit, audio::kStallCheck, kScreenCastStalled);
    follow_portal_frames(*src);
    graph.portal = portal;
  } else if (source->monitor) {
    const auto& m = *source->monitor;
    g_object_set(*src, "startx", guint(std::max(m.x, 0)), "starty", guint(std::max(m.y, 0)), "endx",
                 guint(std::max(m.end_x(), 0)), "endy", guint(std::max(m.end_y(), 0)), nullptr);
  } else {
    g_object_set(*src, "xid", gulong(source->surface.handle), nullptr);
  }
  if (!source->surface.portal)
    g_object_set(*src, "use-damage", FALSE, "show-pointer", config.show_cursor ? TRUE : FALSE, nullptr);

  GstCaps* rate_caps = gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, int(config.fps), 1, nullptr);
  std::string format(transcode::encode_format(candidate));
  GstCaps* input_caps = encode_caps(format, size);

  GstElement* queue = gst_element_factory_make("queue", "encoder-queue");
  g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", guint(encoder_queue_buffers(config.fps)),
               "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);

  const auto kbps = ovist_protocol::settings::video_bitrate_kbps(size.width, size.height, config.fps, candidate.codec,
                                                                 config.quality);
  transcode::EncoderSettings settings{kbps, kbps * 3 / 2, gop, true, false};
  auto enc = transcode::configure(candidate, settings);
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
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
  }

  if (!gst_bin_add(GST_BIN(pipe), *src)) {
    gst_caps_unref(rate_caps);
    gst_caps_unref(input_caps);
    return fail(Build{"Failed to add elements"}, {*src, queue, *enc, tee});
  }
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
  if (auto ok = add_and_link(pipe, chain); !ok) return std::unexpected(ok.error());
  if (!gst_element_link(pacing->videorate, chain.front()))
    return std::unexpected(CaptureError(Build{link_failure_text(pacing->videorate, chain.front())}));
  graph.encoder_queue = ref(queue);
  follow_source_size(*convert, *encode_filter, *enc,
                     SizeRule{config.max_height, config.fps, gop, config.quality, candidate, format}, size);

  if (tee) {
    auto tap = frames::frame_tap(pipe, tee, config.frame_tap_fps, config.frame_tap_height,
                                 std::uint32_t(std::max<std::int64_t>(source->width, 0)),
                                 std::uint32_t(std::max<std::int64_t>(source->height, 0)), config.fps);
    if (!tap) return std::unexpected(tap.error());
    graph.frame_tap.emplace(std::move(*tap));
  }

  graph.stats = stats::create(std::move(first_frame));
  stats::attach_probes(graph.stats, queue, *enc);

  graph.locations = std::make_shared<SegmentLocations>();
  auto mux = make_splitmuxsink(config.segments, config.segment_length, graph.locations);
  if (!mux) return std::unexpected(mux.error());
  if (!gst_bin_add(GST_BIN(pipe), *mux)) {
    drop_floating(*mux);
    return std::unexpected(CaptureError(Build{"Failed to add elements"}));
  }
  if (auto ok = link_to_muxer(*last, *mux, "video"); !ok) return std::unexpected(ok.error());
  split_at_size_changes(*mux, *last);

  graph.tracks.push_back(pl::TrackInfo{
      0, pl::TrackKind{pl::VideoTrack{size.width, size.height, config.fps, candidate.codec}}, "Video"});
  for (std::size_t i = 0; i < config.tracks.size(); ++i) {
    const auto& track = config.tracks[i];
    auto built = audio::build_track_chain(GST_BIN(pipe), std::uint32_t(i), track);
    if (!built) return std::unexpected(built.error());
    auto parsed = audio::build_track_encoder(GST_BIN(pipe), built->tail);
    if (!parsed) return std::unexpected(parsed.error());
    GstElement* aq = gst_element_factory_make("queue", nullptr);
    g_object_set(aq, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(30000000000ull), nullptr);
    if (auto ok = add_and_link(pipe, {aq}); !ok) return std::unexpected(ok.error());
    if (!gst_element_link(*parsed, aq)) return std::unexpected(CaptureError(Build{link_failure_text(*parsed, aq)}));
    if (auto ok = link_to_muxer(aq, *mux, "audio_%u"); !ok) return std::unexpected(ok.error());
    graph.tracks.push_back(pl::TrackInfo{
        std::uint32_t(i + 1),
        pl::TrackKind{pl::AudioTrack{ovist_protocol::AudioTrackId{track.id}, track.settings_source, 48000, 2}},
        track.name});
    graph.router_states.push_back(std::move(built->state));
  }
  if (auto ok = link_source(*pacing, *src); !ok) return std::unexpected(ok.error());
  return graph;
}

bool surface_present(const CaptureSurface& surface) {
  if (surface.kind == SurfaceKind::Window) return platform::window_client_size(surface.handle).has_value();
  auto monitors = platform::monitor_devices();
  return std::any_of(monitors.begin(), monitors.end(), [&](const auto& m) { return m.hmonitor == surface.handle; });
}

std::function<bool()> surface_check(const CaptureSurface& surface) {
  if (surface.kind == SurfaceKind::Window) return [surface] { return surface_present(surface); };
  // One connection for every look at the monitor list; a server that went away took the
  // monitor with it.
  auto display = std::make_shared<std::optional<platform::XDisplay>>();
  return [surface, display] {
    if (!*display) *display = platform::open_display();
    if (!*display) return false;
    auto monitors = platform::monitor_devices(**display);
    return std::any_of(monitors.begin(), monitors.end(), [&](const auto& m) { return m.hmonitor == surface.handle; });
  };
}

std::function<bool()> surface_check(const CaptureGraph& graph) {
  if (graph.surface.portal && graph.portal) return [portal = graph.portal] { return !portal->closed(); };
  return surface_check(graph.surface);
}

std::optional<CaptureSurface> surface_lost(const CaptureGraph& graph, GstObject* origin) {
  if (!origin || origin != GST_OBJECT(graph.source)) return std::nullopt;
  if (graph.surface.portal && graph.portal) {
    if (!graph.portal->closed()) return std::nullopt;
  } else if (surface_present(graph.surface)) {
    return std::nullopt;
  }
  return graph.surface;
}

}  // namespace ovist_capture::pipeline
