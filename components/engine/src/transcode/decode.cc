// The decoder table, the video summary of a file, the decoder fallback loop and the demuxer
// front end with its stream routing.
#include "engine/transcode/decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "../mp4/media_times.h"
#include "engine/mp4/read.h"
#include "runtime/log.h"

namespace ovist_engine::transcode::decode {

namespace {

constexpr const char* kLog = "ovist_engine::transcode::decode";

// Row order is the order of preference: decoder_candidates keeps it and with_fallback tries
// candidates in it. For each codec the D3D12 row comes first, then D3D11, then software, so the
// place of a new row decides when it is tried.
constexpr std::array<DecoderCandidate, 10> kTable{{
    {"d3d12h264dec", VideoCodec::h264, DecoderKind::D3D12},
    {"d3d11h264dec", VideoCodec::h264, DecoderKind::D3D11},
    {"avdec_h264", VideoCodec::h264, DecoderKind::Software},
    {"d3d12h265dec", VideoCodec::hevc, DecoderKind::D3D12},
    {"d3d11h265dec", VideoCodec::hevc, DecoderKind::D3D11},
    {"avdec_h265", VideoCodec::hevc, DecoderKind::Software},
    {"d3d12av1dec", VideoCodec::av1, DecoderKind::D3D12},
    {"d3d11av1dec", VideoCodec::av1, DecoderKind::D3D11},
    {"dav1ddec", VideoCodec::av1, DecoderKind::Software},
    // Debian's own software AV1 decoder (libaom).
    {"av1dec", VideoCodec::av1, DecoderKind::Software},
}};

// Asks the registry only, so true means the element exists, not that the hardware can decode a
// given file; with_fallback finds that out by trying. GStreamer must be initialised first.
bool installed(const char* factory) {
  GstElementFactory* f = gst_element_factory_find(factory);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

// Diagnostic form of an optional four-byte type: None, or Some("mp4v") with bytes outside
// printable ASCII replaced.
std::string entry_type_text(const std::string& entry) {
  // A sample entry starts with a four-byte size followed by its four-byte type, so fewer than
  // eight bytes hold no type.
  if (entry.size() < 8) return "None";
  std::string out = "Some(\"";
  for (std::size_t i = 4; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(entry[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
  }
  out += "\")";
  return out;
}

// Releases a reference on scope exit.
struct ObjectRef {
  gpointer p = nullptr;
  ~ObjectRef() {
    if (p) gst_object_unref(p);
  }
};

// State shared between decode_file and the demuxer's pad handler.
struct PadState {
  // Weak, because this state hangs on a demuxer inside the pipeline: a strong reference would form
  // a cycle and keep the pipeline alive.
  GWeakRef pipeline;
  std::mutex video_lock;
  GstElement* video_queue = nullptr;  // a ref, until the first video stream takes it
  // Held for the whole building of an audio branch, so the handler does not run for two pads at
  // once.
  std::mutex audio_lock;
  std::optional<AudioHandler> audio;
  std::optional<Window> window;  // set before the pipeline runs, read only afterwards

  PadState() { g_weak_ref_init(&pipeline, nullptr); }
  ~PadState() {
    // Still set if no video stream ever appeared; the reference taken in decode_file is then given
    // back here.
    if (video_queue) gst_object_unref(video_queue);
    g_weak_ref_clear(&pipeline);
  }
};

EngineResult<void> add(GstElement* bin, GstElement* e) {
  if (!gst_bin_add(GST_BIN(bin), e)) return std::unexpected(build_error("Failed to add elements"));
  return {};
}

EngineResult<void> link(GstElement* a, GstElement* b) {
  if (!gst_element_link(a, b)) {
    return std::unexpected(
        build_error(fmt::format("Failed to link elements '{}' and '{}'", GST_OBJECT_NAME(a), GST_OBJECT_NAME(b))));
  }
  return {};
}

EngineResult<void> sync(GstElement* e) {
  if (!gst_element_sync_state_with_parent(e)) return std::unexpected(build_error("Failed to sync state with parent"));
  return {};
}

// Drops a floating element that never made it into a bin.
void discard(GstElement* e) {
  // Accepts null, so a caller can pass a partly filled array. Sinking first turns the floating
  // reference into an owned one, which the unref then releases.
  if (!e) return;
  gst_object_ref_sink(e);
  gst_object_unref(e);
}

// The sink pad is a new reference and is released before the result is examined, so both outcomes
// leave nothing behind.
EngineResult<void> link_pad(GstPad* pad, GstElement* target) {
  GstPad* sink = gst_element_get_static_pad(target, "sink");
  if (!sink) return std::unexpected(build_error("element without sink pad"));
  const GstPadLinkReturn r = gst_pad_link(pad, sink);
  gst_object_unref(sink);
  if (r != GST_PAD_LINK_OK) return std::unexpected(build_error(fmt::format("linking decoder: {}", link_result_name(r))));
  return {};
}

// Gives an unwanted stream a queue and a fakesink, so that its data is consumed rather than pushed
// into an unlinked pad. The pad is linked last, when both elements already follow the pipeline's
// state and can accept data.
EngineResult<void> discard_branch(GstElement* pipeline, GstPad* pad) {
  auto queue = element("queue");
  if (!queue) return std::unexpected(queue.error());
  auto sink = element("fakesink");
  if (!sink) {
    discard(*queue);
    return std::unexpected(sink.error());
  }
  g_object_set(*sink, "sync", FALSE, nullptr);
  if (!gst_bin_add(GST_BIN(pipeline), *queue)) {
    discard(*queue);
    discard(*sink);
    return std::unexpected(build_error("Failed to add elements"));
  }
  if (auto r = add(pipeline, *sink); !r) {
    discard(*sink);
    return r;
  }
  if (auto r = link(*queue, *sink); !r) return r;
  if (auto r = sync(*sink); !r) return r;
  if (auto r = sync(*queue); !r) return r;
  return link_pad(pad, *queue);
}

// Builds queue, aacparse and avdec_aac for one audio pad, and lets the handler attach its part to
// the decoder's output. The handler runs before the states are synced and the pad is linked, so
// its part is in place before the first buffer arrives. The decoded pad is only lent to it.
EngineResult<void> audio_branch(GstElement* pipeline, GstPad* pad, const AudioHandler& handler) {
  std::array<GstElement*, 3> chain{};
  const std::array<const char*, 3> names{"queue", "aacparse", "avdec_aac"};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto made = element(names[i]);
    if (!made) {
      // Slots not yet filled are null, which discard ignores, so just the elements made so far are
      // released.
      for (GstElement* e : chain) discard(e);
      return std::unexpected(made.error());
    }
    chain[i] = *made;
  }
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (!gst_bin_add(GST_BIN(pipeline), chain[i])) {
      for (std::size_t j = i; j < chain.size(); ++j) discard(chain[j]);
      return std::unexpected(build_error("Failed to add elements"));
    }
  }
  if (auto r = link(chain[0], chain[1]); !r) return r;
  if (auto r = link(chain[1], chain[2]); !r) return r;
  GstPad* decoded = gst_element_get_static_pad(chain[2], "src");
  if (!decoded) return std::unexpected(build_error("avdec_aac without src pad"));
  auto handled = handler(pipeline, pad, decoded);
  gst_object_unref(decoded);
  if (!handled) return handled;
  // Counts 2, 1, 0: the decoder is brought up first and the queue last, so no element starts ahead
  // of the one it feeds.
  for (std::size_t i = chain.size(); i-- > 0;) {
    if (auto r = sync(chain[i]); !r) return r;
  }
  return link_pad(pad, chain[0]);
}

// Uses the caps already negotiated, or asks the pad what it could produce when there are none. The
// media type of the first structure decides; without one the name is empty, and on_pad_added sends
// the stream to a discard branch.
std::string stream_name(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::string name;
  if (caps && gst_caps_get_size(caps) > 0) name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  if (caps) gst_caps_unref(caps);
  return name;
}

// Replaces each segment the demuxer sends on a pad by the one narrowed to the window.
GstPadProbeReturn narrow_segment(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  // Other events, and below them segments not measured in time, pass through untouched, since the
  // window is expressed in time.
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
  const GstSegment* segment = nullptr;
  gst_event_parse_segment(event, &segment);
  if (!segment || segment->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
  const GstSegment narrowed = window_segment(*segment, *static_cast<const Window*>(data));
  GstEvent* replaced = gst_event_new_segment(&narrowed);
  // The sequence number ties a segment to the operation that caused it, so the replacement has to
  // carry the old one.
  gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
  // The parsed segment points into the old event, so the event is released only after the narrowed
  // copy is made; the probe info then takes over the new one.
  gst_event_unref(event);
  GST_PAD_PROBE_INFO_DATA(info) = replaced;
  return GST_PAD_PROBE_OK;
}

// Called for each stream the demuxer finds. The first video stream goes to the waiting decoder
// queue, audio/mpeg to the audio branch if a handler was given, and the rest to discard branches.
void on_pad_added(GstElement* demuxer, GstPad* pad, gpointer data) {
  auto* state = static_cast<PadState*>(data);
  // Holds the pipeline for the length of this call; null means it is already being disposed of and
  // there is nothing left to link into.
  ObjectRef pipeline{g_weak_ref_get(&state->pipeline)};
  if (!pipeline.p) return;
  // The state outlives the demuxer's pads: it goes with the signal handler, when the demuxer does.
  if (state->window) gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, narrow_segment, &*state->window, nullptr);
  auto* bin = GST_ELEMENT(pipeline.p);
  const std::string name = stream_name(pad);
  EngineResult<void> result;
  if (name.starts_with("video/")) {
    GstElement* queue = nullptr;
    {
      std::lock_guard lock(state->video_lock);
      // Swapping in null under the lock lets exactly one pad take the queue, and its reference
      // moves to this call. Later video pads see null and are discarded.
      queue = std::exchange(state->video_queue, nullptr);
    }
    if (queue) {
      result = link_pad(pad, queue);
      gst_object_unref(queue);
    } else {
      result = discard_branch(bin, pad);
    }
  } else if (name == "audio/mpeg") {
    std::lock_guard lock(state->audio_lock);
    result = state->audio ? audio_branch(bin, pad, *state->audio) : discard_branch(bin, pad);
  } else {
    result = discard_branch(bin, pad);
  }
  if (!result) {
    const std::string debug = fmt::format("{} stream: {}", name, result.error().display());
    // A signal handler cannot return an error, so the failure is posted on the bus. The message
    // text is empty; the stream type and reason travel in the debug string.
    GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "");
    gst_element_post_message(demuxer,
                             gst_message_new_error(GST_OBJECT(demuxer), error, debug.c_str()));
    g_error_free(error);
  }
}

// Runs when the signal connection is destroyed, which makes the connection the sole owner of the
// state.
void free_state(gpointer data, GClosure*) { delete static_cast<PadState*>(data); }

}  // namespace

std::string_view codec_name(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::h264:
      return "H264";
    case VideoCodec::hevc:
      return "Hevc";
    case VideoCodec::av1:
      return "Av1";
  }
  return "";
}

std::string_view kind_name(DecoderKind kind) {
  switch (kind) {
    case DecoderKind::D3D12:
      return "D3D12";
    case DecoderKind::D3D11:
      return "D3D11";
    case DecoderKind::Software:
      return "Software";
  }
  return "";
}

std::span<const DecoderCandidate> decoder_table() { return kTable; }

// Keeps the table's order and drops rows for other codecs, for another kind if one is given, and
// for elements that are not installed. The result can be empty; with_fallback turns that into
// MissingElement.
std::vector<DecoderCandidate> decoder_candidates(std::span<const DecoderCandidate> table, VideoCodec codec,
                                                 std::optional<DecoderKind> kind) {
  std::vector<DecoderCandidate> out;
  for (const auto& row : table) {
    if (row.codec != codec || (kind && row.kind != *kind)) continue;
    if (installed(row.element)) out.push_back(row);
  }
  return out;
}

std::vector<DecoderCandidate> decoder_candidates(VideoCodec codec) { return decoder_candidates(kTable, codec); }

const char* parser_for(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::h264:
      return "h264parse";
    case VideoCodec::hevc:
      return "h265parse";
    case VideoCodec::av1:
      return "av1parse";
  }
  return "h264parse";
}

// Reads the container's tables without decoding anything. The first video track counts, and its
// first sample entry names the codec; further video tracks are ignored, much as on_pad_added
// discards them.
EngineResult<VideoSummary> codec_of(const std::filesystem::path& path) {
  auto movie = mp4::read_file(mp4::FileSource(path));
  if (!movie) return std::unexpected(EngineError{Source{movie.error()}});
  const mp4::Track* track = nullptr;
  for (const auto& t : movie->tracks) {
    if (t.header.kind == mp4::HandlerKind::Video) {
      track = &t;
      break;
    }
  }
  if (!track) return std::unexpected(EngineError{NoVideo{}});
  std::optional<VideoCodec> codec;
  std::string type = "None";
  if (!track->entries.empty()) {
    const std::string& entry = track->entries.front();
    type = entry_type_text(entry);
    if (entry.size() >= 8) {
      const std::string_view fourcc(entry.data() + 4, 4);
      // Both spellings of H.264 and HEVC name the same codec; they differ in where the parameter
      // sets may be stored.
      if (fourcc == "avc1" || fourcc == "avc3") codec = VideoCodec::h264;
      if (fourcc == "hvc1" || fourcc == "hev1") codec = VideoCodec::hevc;
      if (fourcc == "av01") codec = VideoCodec::av1;
    }
  }
  if (!codec) return std::unexpected(EngineError{Invalid{fmt::format("unsupported video codec {}", type)}});
  // A track without samples has no presentation span to report, so it is refused before the span
  // is read below.
  if (track->samples.empty()) return std::unexpected(EngineError{NoVideo{}});
  VideoSummary out;
  out.codec = *codec;
  // The track header stores sizes as 16.16 fixed point: 125829120 >> 16 is 1920. A fractional part
  // is dropped.
  out.width = track->header.width >> 16;
  out.height = track->header.height >> 16;
  const auto span = mp4::presentation_span(*track);
  out.start = MediaTime{span->start};
  out.last = MediaTime{span->last};
  out.end = MediaTime{span->end};
  return out;
}

EngineResult<void> with_fallback(const std::filesystem::path& path, const Attempt& attempt) {
  return with_fallback(path, attempt, kTable);
}

// Runs attempt with one installed decoder after another until one succeeds. Each try gets the same
// path and starts over, so attempt must cope with whatever a failed earlier try left behind. An
// unreadable file or unsupported codec ends the call before any try.
EngineResult<void> with_fallback(const std::filesystem::path& path, const Attempt& attempt,
                                 std::span<const DecoderCandidate> table) {
  auto summary = codec_of(path);
  if (!summary) return std::unexpected(summary.error());
  if (auto r = init(); !r) return r;
  const auto candidates = decoder_candidates(table, summary->codec);
  std::optional<EngineError> last;
  for (const auto& candidate : candidates) {
    auto result = attempt(path, candidate);
    if (result) return result;
    // Cancelling is a decision, not a decoder fault, so it ends the loop instead of starting the
    // next decoder.
    if (result.error().is<Cancelled>()) return result;
    OVIST_LOG_WARN(kLog, "decoding failed, trying the next decoder", {"decoder", candidate.element},
                   {"error", result.error().display()});
    // Moved only after the warning above has read it. If all candidates fail, the caller gets the
    // last error and the earlier ones are found in the log.
    last = std::move(result.error());
  }
  if (last) return std::unexpected(std::move(*last));
  return std::unexpected(EngineError{MissingElement{fmt::format("{} decoder", codec_name(summary->codec))}});
}

// Judged by the first video track alone: a span starting at -40000 gives false, one at 0 or later
// true. A movie without video, or a track without a span, counts as true.
bool shown_from_its_start(const mp4::Movie& movie) {
  for (const auto& t : movie.tracks) {
    if (t.header.kind != mp4::HandlerKind::Video) continue;
    const auto span = mp4::presentation_span(t);
    return !span || span->start >= 0;
  }
  return true;
}

bool shown_from_its_start(const VideoSummary& video) { return video.start.value >= 0; }

// A copy at keyframe precision can begin before the requested start, so the returned window says
// which part of the copy was asked for. With start 5000000, end 8000000 and a copy beginning at
// 4200000, it is 800000..3800000.
EngineResult<Window> copy_from_keyframe(const std::filesystem::path& source, MediaTime start, MediaTime end,
                                        const std::filesystem::path& copy, const cut::CancelFlag& cancel) {
  std::vector<cut::Source> sources{cut::Source{std::make_shared<mp4::FileSource>(source), MediaTime{0}}};
  auto made = cut::cut_into(sources, start, end, cut::CutPrecision::keyframe, copy, {}, cancel);
  if (!made) {
    // Translated to this module's own Cancelled, the kind with_fallback looks for when deciding
    // whether to stop.
    if (made.error().is<cut::Cancelled>()) return std::unexpected(EngineError{Cancelled{}});
    return std::unexpected(EngineError{Cut{std::move(made.error())}});
  }
  // If the copy begins later than asked, the difference is negative and the window starts at 0.
  return Window{MediaTime{std::max<std::int64_t>(start.value - made->start.value, 0)},
                MediaTime{end.value - made->start.value}};
}

GstSegment window_segment(const GstSegment& segment, const Window& window) {
  // Presentation time p of media time m is m - start + base (the demuxer puts an edit list's
  // empty lead in the base); downstream the window's start is to have running time 0.
  const auto ns = [](MediaTime t) { return static_cast<guint64>(std::max<std::int64_t>(t.value, 0)) * 1000; };
  const guint64 from = ns(window.start);
  // Window times are microseconds, turned into nanoseconds with negatives raised to 0. Raising the
  // end to at least the start makes a reversed window empty.
  const guint64 to = std::max(ns(window.end), from);
  GstSegment out = segment;
  // The window opens inside the empty lead or right at its end, so just part of the lead is
  // removed. With a lead of 500 ms and a window from 200 ms, 300 ms remain and the media start
  // stays as it is.
  if (from <= segment.base) {
    out.base = segment.base - from;
  } else {
    // The window opens after the lead, so the lead goes completely and the rest is cut from the
    // media: with no lead and a window from 800 ms, start moves on by 800 ms and that frame gets
    // running time 0.
    out.base = 0;
    out.start = segment.start + (from - segment.base);
  }
  // The media time at the window's end; before the media begins nothing is kept.
  const guint64 stop = to > segment.base ? segment.start + (to - segment.base) : segment.start;
  // The demuxer's own stop still applies if it comes earlier, and the stop is not allowed to fall
  // before the new start, which would make the segment invalid.
  out.stop = std::max(GST_CLOCK_TIME_IS_VALID(segment.stop) ? std::min(stop, segment.stop) : stop, out.start);
  // Stream time advances by the same amount as start, so positions reported downstream still refer
  // to the original media.
  out.time = segment.time + (out.start - segment.start);
  out.position = out.start;
  return out;
}

// Adds the chain from file source to downstream to the pipeline, with one gap: qtdemux creates its
// pads only once it has read the file's headers, so on_pad_added makes the link from demuxer to
// queue. The pipeline is not started here; the caller does that after this returns.
EngineResult<void> decode_file(GstElement* pipeline, const std::filesystem::path& path,
                               const DecoderCandidate& candidate, GstElement* downstream,
                               std::optional<AudioHandler> audio, std::optional<Window> window) {
  auto made_src = footage_source(path);
  if (!made_src) return std::unexpected(std::move(made_src.error()));
  GstElement* src = *made_src;
  std::vector<GstElement*> made{src};
  // Meant for failures before any element has been added; from the first add on, the pipeline owns
  // what it has accepted.
  auto drop = [&] {
    for (GstElement* e : made) discard(e);
  };
  for (const char* factory : {"qtdemux", "queue", parser_for(candidate.codec), candidate.element}) {
    auto e = element(factory);
    if (!e) {
      drop();
      return std::unexpected(e.error());
    }
    made.push_back(*e);
  }
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  if (!filter) {
    drop();
    return std::unexpected(build_error("Failed to create element capsfilter"));
  }
  // Raw video caps without a memory feature stand for system memory, so a hardware decoder has to
  // deliver frames that ordinary elements downstream can read.
  GstCaps* raw = gst_caps_new_empty_simple("video/x-raw");
  g_object_set(filter, "caps", raw, nullptr);
  gst_caps_unref(raw);
  made.push_back(filter);
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (!gst_bin_add(GST_BIN(pipeline), made[i])) {
      for (std::size_t j = i; j < made.size(); ++j) discard(made[j]);
      return std::unexpected(build_error("Failed to add elements"));
    }
  }
  GstElement* demux = made[1];
  if (auto r = link(made[0], demux); !r) return r;
  // Positions follow the order of creation: 0 source, 1 demuxer, 2 queue, 3 parser, 4 decoder, 5
  // filter. Starting at 2 leaves out the link from demuxer to queue.
  for (std::size_t i = 2; i + 1 < made.size(); ++i) {
    if (auto r = link(made[i], made[i + 1]); !r) return r;
  }
  if (auto r = link(filter, downstream); !r) return r;
  auto* state = new PadState;
  g_weak_ref_set(&state->pipeline, pipeline);
  // An extra reference of the state's own, so the queue stays valid until a video pad takes it or
  // the state is destroyed.
  state->video_queue = GST_ELEMENT(gst_object_ref(made[2]));
  state->audio = std::move(audio);
  state->window = window;
  // Connected last, with all fields set, because the handler may run on a streaming thread as soon
  // as the pipeline starts. From here on the connection owns the state.
  g_signal_connect_data(demux, "pad-added", G_CALLBACK(on_pad_added), state, free_state,
                        static_cast<GConnectFlags>(0));
  return {};
}

std::string_view link_result_name(GstPadLinkReturn result) {
  switch (result) {
    case GST_PAD_LINK_OK:
      return "Ok";
    case GST_PAD_LINK_WAS_LINKED:
      return "WasLinked";
    case GST_PAD_LINK_WRONG_HIERARCHY:
      return "WrongHierarchy";
    case GST_PAD_LINK_WRONG_DIRECTION:
      return "WrongDirection";
    case GST_PAD_LINK_NOFORMAT:
      return "Noformat";
    case GST_PAD_LINK_NOSCHED:
      return "Nosched";
    default:
      return "Refused";
  }
}

}  // namespace ovist_engine::transcode::decode
