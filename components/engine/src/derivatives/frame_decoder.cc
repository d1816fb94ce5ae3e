// The derivative frame decoder over a hand-linked GStreamer pipeline: the file's demuxer, the
// codec's parser and decoder, halving scale steps and an RGBA appsink. A probe behind the decoder
// lets through only the frames that hold a wanted time, and a wanted time far ahead is reached by
// a key-unit seek instead of decoding up to it.
#include "engine/derivatives/frame_decoder.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "decode_pipeline.h"
#include "engine/derivatives/priority.h"
#include "engine/derivatives/stream_threads.h"
#include "engine/transcode/pipeline.h"
#include "runtime/checked.h"
#include "runtime/log.h"

namespace ovist_engine::derivatives::decode {

namespace td = transcode::decode;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kLinkWait = std::chrono::seconds(20);

GstPadProbeReturn drop_data(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

// A stream no branch wants: its data is dropped at the demuxer's pad, which stays unlinked (the
// push still answers OK, so the demuxer goes on with its other streams). No sink joins for it on
// the demuxer's thread: one synced there to the pipeline's state as it read it, PAUSED just before
// the decoder set PLAYING, would stay paused while the pipeline plays and hold the demuxer's one
// thread, every stream's, at its first buffer.
void discard(GstPad* pad) {
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    drop_data, nullptr, nullptr);
}

// The first error on the bus, without waiting.
std::optional<EngineError> bus_error(GstBus* bus) {
  for (;;) {
    GstMessage* m = gst_bus_pop(bus);
    if (!m) return std::nullopt;
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      auto e = transcode::pipeline_error(m);
      gst_message_unref(m);
      return e;
    }
    gst_message_unref(m);
  }
}

// The demuxer's video stream reached the parser (capacity one), or the demuxer has given every
// stream it will give (a file without one it can play: qtdemux passes over a video track far
// shorter than the file's other tracks).
struct LinkSignal {
  std::mutex lock;
  std::condition_variable changed;
  bool linked = false;
  bool all_given = false;
};

struct VideoPads {
  GWeakRef parser;
  GWeakRef pipeline;
  std::shared_ptr<LinkSignal> signal;
};

void on_video_pad(GstElement*, GstPad* pad, gpointer data) {
  auto* state = static_cast<VideoPads*>(data);
  auto* parser = static_cast<GstElement*>(g_weak_ref_get(&state->parser));
  auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(&state->pipeline));
  ObjectRef hold_parser(parser), hold_pipeline(pipeline);
  if (!parser || !pipeline) return;
  gchar* name = gst_pad_get_name(pad);
  const bool video = name && g_str_has_prefix(name, "video_");
  g_free(name);
  GstPad* sinkpad = gst_element_get_static_pad(parser, "sink");
  ObjectRef hold_sink(sinkpad);
  if (video && sinkpad && !gst_pad_is_linked(sinkpad)) {
    const GstPadLinkReturn r = gst_pad_link(pad, sinkpad);
    if (r != GST_PAD_LINK_OK) {
      OVIST_LOG_ERROR(kLog, "linking derivative decoder",
                                {"error", std::string(td::link_result_name(r))});
      return;
    }
    std::lock_guard guard(state->signal->lock);
    state->signal->linked = true;
    state->signal->changed.notify_all();
    return;
  }
  discard(pad);
}

void on_no_more_pads(GstElement*, gpointer data) {
  auto* state = static_cast<VideoPads*>(data);
  std::lock_guard guard(state->signal->lock);
  state->signal->all_given = true;
  state->signal->changed.notify_all();
}

void free_video_pads(gpointer data, GClosure*) {
  auto* state = static_cast<VideoPads*>(data);
  g_weak_ref_clear(&state->parser);
  g_weak_ref_clear(&state->pipeline);
  delete state;
}

// Wanted times in whole microseconds, sorted, each with its place in the caller's list.
struct Wanted {
  std::vector<std::pair<std::int64_t, std::size_t>> pairs;
  std::shared_ptr<const std::vector<std::int64_t>> sorted;
};

Wanted wanted_times(std::span<const MediaTime> times, const VideoSummary& summary) {
  Wanted w;
  for (std::size_t i = 0; i < times.size(); ++i) {
    std::int64_t t = std::clamp(times[i].value, summary.start.value, std::max(summary.start.value, summary.last.value));
    w.pairs.emplace_back(std::max<std::int64_t>(t, 0), i);
  }
  std::stable_sort(w.pairs.begin(), w.pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
  auto sorted = std::make_shared<std::vector<std::int64_t>>();
  for (auto& p : w.pairs) sorted->push_back(p.first);
  w.sorted = std::move(sorted);
  return w;
}

// A picture's span in whole microseconds: [P, P + D) truncated, at least one microsecond wide.
std::pair<std::int64_t, std::int64_t> span_us(GstClockTime pts, GstClockTime duration) {
  const std::int64_t from = static_cast<std::int64_t>(pts / 1000);
  const std::int64_t to = static_cast<std::int64_t>((pts + duration) / 1000);
  return {from, std::max(to, from + 1)};
}

// The decoder's output filter: the wanted times and the segment its buffers stand in.
struct Filter {
  std::shared_ptr<const std::vector<std::int64_t>> sorted;
  GstSegment segment;
};

GstPadProbeReturn keep_wanted(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* filter = static_cast<Filter*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      if (segment) gst_segment_copy_into(segment, &filter->segment);
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_DROP;
  const auto pts = stream_time(filter->segment, GST_BUFFER_PTS(buffer));
  if (!pts) return GST_PAD_PROBE_DROP;
  const GstClockTime d = GST_BUFFER_DURATION_IS_VALID(buffer) && GST_BUFFER_DURATION(buffer) > 0
                             ? GST_BUFFER_DURATION(buffer)
                             : 1;
  const auto [from, to] = span_us(*pts, d);
  const auto& sorted = *filter->sorted;
  auto it = std::lower_bound(sorted.begin(), sorted.end(), from);
  return it != sorted.end() && *it < to ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void free_filter(gpointer data) { delete static_cast<Filter*>(data); }

// The halvings of the source size that stay strictly larger than the wanted size.
std::vector<std::pair<std::uint32_t, std::uint32_t>> downscale_steps(std::uint32_t sw0, std::uint32_t sh0,
                                                                     std::uint32_t w, std::uint32_t h) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;
  std::uint32_t sw = sw0 / 2, sh = sh0;
  if (sw < w) return steps;
  for (;;) {
    sh /= 2;
    if (sh < h) break;
    auto even = [](std::uint32_t v) { return v < 3 ? 2u : (v & ~1u); };
    sw = even(sw);
    sh = even(sh);
    if (sw <= w || sh <= h) break;
    steps.emplace_back(sw, sh);
    sw /= 2;
    if (sw < w) break;
  }
  return steps;
}

struct Kind {
  const char* converter;
  const char* feature;
  const char* download;
};

Kind kind_of(td::DecoderKind kind) {
  switch (kind) {
    case td::DecoderKind::D3D12:
      return {"d3d12convert", "(memory:D3D12Memory)", "d3d12download"};
    case td::DecoderKind::D3D11:
      return {"d3d11convert", "(memory:D3D11Memory)", "d3d11download"};
    case td::DecoderKind::Software:
      break;
  }
  return {"videoconvertscale", "", nullptr};
}

void set_if_present(GstElement* e, const char* property, const char* text) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), property)) gst_util_set_object_arg(G_OBJECT(e), property, text);
}

struct FramePipeline {
  GstElement* pipeline = nullptr;
  GstElement* sink = nullptr;
  std::shared_ptr<LinkSignal> signal;
  ~FramePipeline() {
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
  }
};

EngineResult<void> build_frames(FramePipeline& fp, GstTaskPool* pool, const std::filesystem::path& path,
                                const VideoSummary& summary, const td::DecoderCandidate& candidate,
                                const Wanted& wanted, std::uint32_t w, std::uint32_t h) {
  fp.pipeline = gst_pipeline_new(nullptr);
  gst_object_ref_sink(fp.pipeline);
  priority::watch_stream_threads(fp.pipeline, pool);
  std::vector<GstElement*> owned;  // made but not yet in the pipeline
  auto cleanup = [&] {
    for (auto* e : owned) gst_object_unref(e);
  };
  auto take = [&](EngineResult<GstElement*> e) -> GstElement* {
    if (!e) return nullptr;
    owned.push_back(static_cast<GstElement*>(gst_object_ref_sink(*e)));
    return *e;
  };
  std::optional<EngineError> failure;
  auto need = [&](EngineResult<GstElement*> e) -> GstElement* {
    if (!e) {
      if (!failure) failure = e.error();
      return nullptr;
    }
    return take(std::move(e));
  };
  GstElement* src = need(transcode::footage_source(path));
  GstElement* demux = need(make("qtdemux"));
  GstElement* parser = need(make(td::parser_for(candidate.codec)));
  GstElement* decoder = need(make(candidate.element));
  if (failure) {
    cleanup();
    return std::unexpected(*failure);
  }
  const Kind kind = kind_of(candidate.kind);
  const std::string rgba = fmt::format("format=RGBA,width={},height={},pixel-aspect-ratio=1/1", w, h);
  std::vector<GstElement*> chain{parser, decoder};
  for (auto [sw, sh] : downscale_steps(summary.width, summary.height, w, h)) {
    chain.push_back(need(make(kind.converter)));
    chain.push_back(need(caps_for(fmt::format("video/x-raw{},width={},height={},pixel-aspect-ratio=1/1", kind.feature, sw, sh))));
  }
  chain.push_back(need(make(kind.converter)));
  if (kind.download) {
    chain.push_back(need(caps_for(fmt::format("video/x-raw{},{}", kind.feature, rgba))));
    chain.push_back(need(make(kind.download)));
  } else {
    set_if_present(decoder, "max-threads", "2");
    set_if_present(decoder, "n-threads", "2");
  }
  chain.push_back(need(caps_for(fmt::format("video/x-raw,{}", rgba))));
  GstElement* sink = need(make("appsink"));
  chain.push_back(sink);
  if (failure) {
    cleanup();
    return std::unexpected(*failure);
  }
  g_object_set(sink, "sync", FALSE, "max-buffers", 2u, "async", FALSE, nullptr);
  for (auto* e : owned) {
    if (!gst_bin_add(GST_BIN(fp.pipeline), e)) {
      cleanup();
      return std::unexpected(build("Failed to add elements"));
    }
  }
  cleanup();  // the bin holds them now
  owned.clear();
  if (!gst_element_link(src, demux)) {
    return std::unexpected(build(fmt::format("Failed to link elements '{}' and '{}'", GST_ELEMENT_NAME(src), GST_ELEMENT_NAME(demux))));
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return std::unexpected(build(fmt::format("Failed to link elements '{}' and '{}'", GST_ELEMENT_NAME(chain[i]),
                                               GST_ELEMENT_NAME(chain[i + 1]))));
    }
  }
  fp.sink = sink;
  fp.signal = std::make_shared<LinkSignal>();
  auto* pads = new VideoPads;
  g_weak_ref_init(&pads->parser, parser);
  g_weak_ref_init(&pads->pipeline, fp.pipeline);
  pads->signal = fp.signal;
  g_signal_connect_data(demux, "pad-added", G_CALLBACK(on_video_pad), pads, free_video_pads, GConnectFlags{});
  g_signal_connect(demux, "no-more-pads", G_CALLBACK(on_no_more_pads), pads);
  GstPad* out = gst_element_get_static_pad(decoder, "src");
  if (out) {
    auto* filter = new Filter{wanted.sorted, {}};
    gst_segment_init(&filter->segment, GST_FORMAT_UNDEFINED);
    gst_pad_add_probe(out, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      keep_wanted, filter, free_filter);
    gst_object_unref(out);
  }
  return {};
}

// A key-unit seek that lands at `time` or the keyframe before it.
bool seek_to(GstElement* sink, std::int64_t time_us) {
  GstEvent* seek = gst_event_new_seek(
      1.0, GST_FORMAT_TIME,
      static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE),
      GST_SEEK_TYPE_SET, static_cast<gint64>(time_us) * 1000, GST_SEEK_TYPE_NONE, 0);
  return gst_element_send_event(sink, seek);
}

// Skipping ahead pays once the next wanted picture's keyframe lies this far past the picture just
// taken: the frames between are never decoded.
constexpr std::int64_t kSkipAheadUs = 250'000;

// The keyframe at or before `time`, if any.
std::optional<std::int64_t> keyframe_before(const std::vector<std::int64_t>& keys, std::int64_t time) {
  auto it = std::upper_bound(keys.begin(), keys.end(), time);
  if (it == keys.begin()) return std::nullopt;
  return *std::prev(it);
}

EngineResult<std::vector<image::RgbImage>> frame_loop(FramePipeline& fp, const VideoSummary& summary,
                                                      const Wanted& wanted, const std::vector<std::int64_t>& keys,
                                                      std::uint32_t w, std::uint32_t h,
                                                      const cut::Progress& progress, const cut::CancelFlag& cancel,
                                                      std::chrono::nanoseconds limit) {
  GstBus* bus = gst_element_get_bus(fp.pipeline);
  if (!bus) return std::unexpected(build("pipeline has no bus"));
  ObjectRef hold_bus(bus);
  auto cancelled = [&] { return cancel && cancel->load(); };
  if (gst_element_set_state(fp.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    if (auto e = bus_error(bus)) return std::unexpected(*e);
    return std::unexpected(build("Element failed to change its state"));
  }
  const auto started = Clock::now();
  for (;;) {
    if (auto e = bus_error(bus)) return std::unexpected(*e);
    if (cancelled()) return std::unexpected(EngineError{transcode::Cancelled{}});
    std::unique_lock guard(fp.signal->lock);
    if (fp.signal->changed.wait_for(guard, std::chrono::milliseconds(50),
                                    [&] { return fp.signal->linked || fp.signal->all_given; })) {
      if (!fp.signal->linked) return std::unexpected(EngineError{transcode::NoVideo{}});
      break;
    }
    guard.unlock();
    if (Clock::now() - started >= kLinkWait) return std::unexpected(EngineError{transcode::NoVideo{}});
  }
  const std::int64_t first = wanted.pairs.front().first;
  if (first > std::max<std::int64_t>(summary.start.value, 0) + 500'000) {
    if (!seek_to(fp.sink, first)) {
      OVIST_LOG_DEBUG(kLog, "derivative seek refused; decoding from the start");
    }
  }
  if (gst_element_set_state(fp.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    if (auto e = bus_error(bus)) return std::unexpected(*e);
    return std::unexpected(build("Element failed to change its state"));
  }
  std::vector<std::optional<image::RgbImage>> slots(wanted.pairs.size());
  bool decoded = false;
  std::size_t t = 0;
  while (t < wanted.pairs.size()) {
    if (cancelled()) return std::unexpected(EngineError{transcode::Cancelled{}});
    if (Clock::now() - started > limit) return std::unexpected(EngineError{transcode::Timeout{limit}});
    if (auto e = bus_error(bus)) return std::unexpected(*e);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(fp.sink), 100 * GST_MSECOND);
    if (!sample) {
      if (gst_app_sink_is_eos(GST_APP_SINK(fp.sink))) break;
      continue;
    }
    struct SampleRef {
      GstSample* s;
      ~SampleRef() { gst_sample_unref(s); }
    } hold_sample{sample};
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) continue;
    GstClockTime pts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : 0;
    if (const GstSegment* segment = gst_sample_get_segment(sample); segment && GST_BUFFER_PTS_IS_VALID(buffer)) {
      pts = stream_time(*segment, pts).value_or(pts);
    }
    const GstClockTime dur =
        GST_BUFFER_DURATION_IS_VALID(buffer) && GST_BUFFER_DURATION(buffer) > 0 ? GST_BUFFER_DURATION(buffer) : 1;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) return std::unexpected(build("frame without video caps"));
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return std::unexpected(build("Failed to map VideoFrame"));
    const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const std::size_t size = gst_buffer_get_size(buffer) - GST_VIDEO_FRAME_PLANE_OFFSET(&frame, 0);
    auto picture = image::from_frame(w, h, stride, std::span(data, size));
    gst_video_frame_unmap(&frame);
    if (!picture) return std::unexpected(build(picture.error().display()));
    const auto [from, to] = span_us(pts, dur);
    (void)from;
    while (t < wanted.pairs.size() && wanted.pairs[t].first < to) {
      slots[wanted.pairs[t].second] = *picture;
      ++t;
    }
    decoded = true;
    if (progress) progress(static_cast<float>(t) / static_cast<float>(wanted.pairs.size()));
    // Wanted times far apart: jump to the next one's keyframe instead of decoding up to it.
    if (t < wanted.pairs.size()) {
      const auto key = keyframe_before(keys, wanted.pairs[t].first);
      if (key && *key >= to + kSkipAheadUs) (void)seek_to(fp.sink, wanted.pairs[t].first);
    }
  }
  if (!decoded) return std::unexpected(EngineError{transcode::Invalid{"no frames decoded"}});
  // The stream ended before a wanted time: no other picture stands in for it.
  if (t < wanted.pairs.size()) {
    return std::unexpected(EngineError{transcode::Invalid{
        fmt::format("no picture at {} µs: the decoder ended before it", wanted.pairs[t].first)}});
  }
  std::vector<image::RgbImage> out;
  out.reserve(slots.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// Keyframe times (µs, rising) of the first video track; empty when unknown (no skipping).
std::vector<std::int64_t> keyframes(const std::filesystem::path& path) {
  mp4::FileSource source(path);
  auto movie = mp4::read_file(source);
  if (!movie) return {};
  for (const auto& track : movie->tracks) {
    if (track.header.kind != mp4::HandlerKind::Video) continue;
    auto keys = mp4::sync_times(track, 0);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  return {};
}

// The most bytes of pictures one call holds at once: a call that would hold more is refused
// before anything is decoded (a file whose frames claim to last for ages would otherwise ask a
// storyboard for more pictures than the machine holds). Seven hours of a clip's storyboard at a
// tile a second, 320 × 180, fit.
constexpr std::uint64_t kMaxFrameBytes = std::uint64_t{4} << 30;

}  // namespace

EngineResult<std::vector<image::RgbImage>> frames(const std::filesystem::path& path, const VideoSummary& summary,
                                                  std::span<const MediaTime> times, std::uint32_t width,
                                                  std::uint32_t height, const cut::Progress& progress,
                                                  const cut::CancelFlag& cancel) {
  if (auto ok = transcode::init(); !ok) return std::unexpected(ok.error());
  const auto installed = td::decoder_candidates(summary.codec);
  return frames(path, summary, times, width, height, progress, cancel, installed);
}

EngineResult<std::vector<image::RgbImage>> frames(const std::filesystem::path& path, const VideoSummary& summary,
                                                  std::span<const MediaTime> times, std::uint32_t width,
                                                  std::uint32_t height, const cut::Progress& progress,
                                                  const cut::CancelFlag& cancel,
                                                  std::span<const td::DecoderCandidate> candidates) {
  if (auto ok = transcode::init(); !ok) return std::unexpected(ok.error());
  if (candidates.empty()) {
    return std::unexpected(EngineError{transcode::MissingElement{fmt::format("{} decoder", td::codec_name(summary.codec))}});
  }
  if (times.empty()) return std::vector<image::RgbImage>{};
  const auto picture = ovist_runtime::checked::mul<std::uint64_t>(std::uint64_t{width} * height, 3);
  const auto bytes = picture ? ovist_runtime::checked::mul<std::uint64_t>(*picture, times.size()) : std::nullopt;
  if (!bytes || *bytes > kMaxFrameBytes) {
    return std::unexpected(EngineError{transcode::Invalid{fmt::format(
        "{} pictures of {}x{} pass the {} bytes of pictures a decode may hold", times.size(), width, height,
        kMaxFrameBytes)}});
  }
  const auto limit = decode_limit(summary.end);
  settle_shared_pools();
  EngineResult<std::vector<image::RgbImage>> result = std::unexpected(EngineError{transcode::NoVideo{}});
  priority::run_lowered([&] {
    for (const auto& candidate : candidates) {
      const Wanted wanted = wanted_times(times, summary);
      const auto keys = keyframes(path);
      GstTaskPool* pool = priority::private_task_pool();
      {
        FramePipeline fp;
        auto built = build_frames(fp, pool, path, summary, candidate, wanted, width, height);
        if (built) {
          result = frame_loop(fp, summary, wanted, keys, width, height, progress, cancel, limit);
        } else {
          result = std::unexpected(built.error());
        }
      }  // the pipeline is NULL and released here
      gst_task_pool_cleanup(pool);
      gst_object_unref(pool);
      if (result) return;
      // Another decoder would find no other stream.
      if (result.error().is<transcode::Cancelled>() || result.error().is<transcode::NoVideo>()) return;
      OVIST_LOG_WARN(kLog, "derivative decode failed, trying the next decoder",
                               {"decoder", std::string(candidate.element)}, {"error", result.error().display()});
    }
  });
  return result;
}

}  // namespace ovist_engine::derivatives::decode
