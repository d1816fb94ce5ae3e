// The derivative audio-peak decoder over a hand-linked GStreamer pipeline: each AAC stream the
// demuxer offers gets a branch (parser, decoder, F32 interleaved into an appsink) whose samples
// feed that track's reducer on the streaming thread; every other stream goes to a fakesink.
#include "engine/derivatives/peak_decoder.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "decode_pipeline.h"
#include "engine/derivatives/priority.h"
#include "engine/derivatives/stream_threads.h"
#include "engine/transcode/pipeline.h"
#include "runtime/log.h"

namespace ovist_engine::derivatives::decode {

// Decodes a movie's AAC tracks and reduces each to peaks at the requested pixel rates. audio reads
// the track table first to learn the duration and refuse oversized work, then runs a pipeline
// whose pad-added handler builds one branch per AAC stream. Each branch's appsink callback places
// its samples on the timeline and feeds the reducer in its slot, under a lock shared through
// Slots. Once the pipeline is stopped, audio finishes the filled reducers and pairs them with
// their track positions.
__extension__ using UWide = unsigned __int128;

namespace td = transcode::decode;

namespace {

// The most bytes of peaks one track's levels hold while it is decoded: two days of a clip at the
// default levels (1000 and 100 pixels a second) fit.
constexpr std::uint64_t kMaxLevelBytes = std::uint64_t{1} << 30;

// One entry per audio track, empty until that track's first accepted buffer. The lock is needed
// because branches may deliver on different streaming threads.
struct Slots {
  std::mutex lock;
  std::vector<std::optional<peaks::PeaksReducer>> reducers;
};

// Context of one branch's appsink, which owns it and releases it through free_tap. latest_us
// already includes the offset.
struct PeaksTap {
  std::vector<std::uint32_t> levels;
  std::shared_ptr<Slots> slots;
  MediaTime offset;
  std::size_t slot = 0;
  // Buffers starting outside [offset, offset + source duration + 1 s] are dropped.
  std::int64_t latest_us = 0;
};

// Runs on a streaming thread for each decoded buffer. Unusable or out-of-range buffers return
// GST_FLOW_OK, so they are skipped without stopping the pipeline.
GstFlowReturn on_samples(GstAppSink* sink, gpointer data) {
  auto* tap = static_cast<PeaksTap*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  // Drops the sample on every return path. The caps and buffer taken from it below are borrowed
  // and live only as long as it does.
  struct SampleRef {
    GstSample* s;
    ~SampleRef() { gst_sample_unref(s); }
  } hold{sample};
  GstCaps* caps = gst_sample_get_caps(sample);
  const GstStructure* st = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!st || !buffer) return GST_FLOW_OK;
  gint rate = 48000, channels = 1;
  if (!gst_structure_get_int(st, "rate", &rate)) rate = 48000;
  if (!gst_structure_get_int(st, "channels", &channels)) channels = 1;
  rate = std::max(rate, 1);
  channels = std::max(channels, 1);
  std::int64_t us = 0;
  if (GST_BUFFER_PTS_IS_VALID(buffer)) {
    GstClockTime pts = GST_BUFFER_PTS(buffer);
    // Maps the buffer's timestamp through its segment to stream time, falling back to the raw
    // timestamp if that has no answer. A buffer without a timestamp counts as starting at 0.
    if (const GstSegment* segment = gst_sample_get_segment(sample)) pts = stream_time(*segment, pts).value_or(pts);
    us = static_cast<std::int64_t>(pts / 1000);
  }
  // Compares in source time, before the offset is added. With an offset of 5 s and 10 s of audio,
  // latest_us is 16 s, so a buffer starting after 11 s is dropped.
  if (us > tap->latest_us - tap->offset.value) return GST_FLOW_OK;
  // A negative offset can put the start before zero; it is held at 0 so the unsigned conversion
  // below stays valid.
  us = std::max<std::int64_t>(us + tap->offset.value, 0);
  if (us < tap->offset.value) return GST_FLOW_OK;
  // Rounds to the nearest frame: 21,333 µs at 48,000 Hz is 1,023.984 frames and gives 1024, where
  // plain division would give 1023. The 128-bit product can't overflow.
  const auto first_frame =
      static_cast<std::uint64_t>((static_cast<UWide>(us) * static_cast<unsigned>(rate) + 500'000) / 1'000'000);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  // Copied out so that the buffer is unmapped before waiting for the lock, and so the bytes
  // needn't be aligned for float.
  std::vector<float> values(map.size / 4);
  std::memcpy(values.data(), map.data, values.size() * 4);
  gst_buffer_unmap(buffer, &map);
  std::lock_guard guard(tap->slots->lock);
  // The slot number comes from a pad name, so it may exceed the number of audio tracks found in
  // the file.
  if (tap->slot >= tap->slots->reducers.size()) return GST_FLOW_OK;
  auto& reducer = tap->slots->reducers[tap->slot];
  // Created on the first accepted buffer, because the sample rate is known only then.
  if (!reducer) reducer.emplace(static_cast<std::uint32_t>(rate), tap->levels);
  reducer->compute(first_frame, static_cast<std::uint32_t>(channels), values);
  return GST_FLOW_OK;
}

void free_tap(gpointer data) { delete static_cast<PeaksTap*>(data); }

// State for the pad-added handler, owned by the signal connection. The pipeline reference is weak
// because the pipeline holds the demuxer, which holds this state; a strong one would form a cycle
// and keep them all alive.
struct AudioPads {
  GWeakRef pipeline;
  std::vector<std::uint32_t> levels;
  std::shared_ptr<Slots> slots;
  MediaTime offset;
  std::int64_t latest_us = 0;
};

// Reads the stream number from a pad name: audio_3 gives 3, video_0 gives none.
std::optional<std::size_t> audio_index(const char* name) {
  std::string_view s = name ? name : "";
  if (!s.starts_with("audio_")) return std::nullopt;
  s.remove_prefix(6);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // The largest 64-bit value has 20 digits, so 20 digits fit the 128-bit accumulator without
  // overflow and the range test after the loop is exact.
  if (s.empty() || s.size() > 20) return std::nullopt;
  UWide v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > UINT64_MAX) return std::nullopt;
  return static_cast<std::size_t>(v);
}

// Creates every element before adding any to the pipeline, so a missing element leaves the
// pipeline untouched. Until they are added, the elements are this function's to release;
// afterwards the pipeline owns them.
EngineResult<void> track_branch(GstElement* pipeline, GstPad* pad, std::size_t index, const AudioPads& state) {
  std::vector<GstElement*> chain;
  for (const char* f : {"aacparse", "avdec_aac", "audioconvert"}) {
    auto e = make(f);
    if (!e) {
      for (auto* x : chain) gst_object_unref(x);
      return std::unexpected(e.error());
    }
    chain.push_back(*e);
  }
  auto filter = caps_for("audio/x-raw,format=F32LE,layout=interleaved");
  auto sink = filter ? make("appsink") : EngineResult<GstElement*>(std::unexpected(filter.error()));
  if (!filter || !sink) {
    for (auto* x : chain) gst_object_unref(x);
    if (filter) gst_object_unref(*filter);
    return std::unexpected(filter ? sink.error() : filter.error());
  }
  chain.push_back(*filter);
  chain.push_back(*sink);
  // Without sync the sink doesn't wait for the clock, so decoding runs as fast as it can. Without
  // async a sink added to a running pipeline doesn't hold up the state change waiting for its
  // first buffer.
  g_object_set(*sink, "sync", FALSE, "async", FALSE, nullptr);
  auto* tap = new PeaksTap{state.levels, state.slots, state.offset, index, state.latest_us};
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_samples;
  // Hands tap to the sink, which calls free_tap when it lets go of the callbacks.
  gst_app_sink_set_callbacks(GST_APP_SINK(*sink), &callbacks, tap, free_tap);
  for (auto* e : chain) {
    if (!gst_bin_add(GST_BIN(pipeline), e)) return std::unexpected(build("Failed to add element"));
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return std::unexpected(build(fmt::format("Failed to link elements '{}' and '{}'", GST_ELEMENT_NAME(chain[i]),
                                               GST_ELEMENT_NAME(chain[i + 1]))));
    }
  }
  // New elements start stopped, so they must catch up with the running pipeline before the
  // demuxer's pad is linked; data arriving earlier would be refused.
  for (auto* e : chain) {
    if (!gst_element_sync_state_with_parent(e)) return std::unexpected(build("Failed to sync state with parent"));
  }
  GstPad* sinkpad = gst_element_get_static_pad(chain.front(), "sink");
  const GstPadLinkReturn r = gst_pad_link(pad, sinkpad);
  gst_object_unref(sinkpad);
  if (r != GST_PAD_LINK_OK) return std::unexpected(build(std::string(td::link_result_name(r))));
  return {};
}

// Called for each stream the demuxer exposes. An AAC stream with a numbered audio pad gets a
// decoding branch, and the rest are drained.
void on_audio_pad(GstElement*, GstPad* pad, gpointer data) {
  auto* state = static_cast<AudioPads*>(data);
  // Yields a strong reference, or null once the pipeline is being torn down.
  auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(&state->pipeline));
  ObjectRef hold(pipeline);
  if (!pipeline) return;
  gchar* name = gst_pad_get_name(pad);
  const auto index = audio_index(name);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A new pad may not have fixed caps yet; the query then gives what it can produce.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const bool aac = caps && gst_caps_get_size(caps) > 0 &&
                   std::string_view(gst_structure_get_name(gst_caps_get_structure(caps, 0))) == "audio/mpeg";
  if (caps) gst_caps_unref(caps);
  EngineResult<void> r;
  if (aac && index) {
    r = track_branch(pipeline, pad, *index, *state);
  } else {
    // Unwanted streams still need a peer: if none of its pads were linked, the demuxer would stop
    // with an error.
    auto sink = fakesink();
    if (!sink) {
      r = std::unexpected(sink.error());
    } else if (!gst_bin_add(GST_BIN(pipeline), *sink)) {
      gst_object_unref(*sink);
      r = std::unexpected(build("Failed to add element"));
    } else if (!gst_element_sync_state_with_parent(*sink)) {
      r = std::unexpected(build("Failed to sync state with parent"));
    } else {
      GstPad* sinkpad = gst_element_get_static_pad(*sink, "sink");
      const GstPadLinkReturn lr = gst_pad_link(pad, sinkpad);
      gst_object_unref(sinkpad);
      if (lr != GST_PAD_LINK_OK) r = std::unexpected(build(std::string(td::link_result_name(lr))));
    }
  }
  // A signal handler has no way to return an error, so the failure is only logged. The track's
  // slot stays empty and audio leaves it out of the result.
  if (!r) {
    OVIST_LOG_ERROR(kLog, "linking peaks decoder",
                              {"pad", std::string(name ? name : "")}, {"error", r.error().display()});
  }
  g_free(name);
}

void free_audio_pads(gpointer data, GClosure*) {
  auto* state = static_cast<AudioPads*>(data);
  // GLib keeps track of the weak reference's address, so it must be cleared before the memory
  // goes.
  g_weak_ref_clear(&state->pipeline);
  delete state;
}

}  // namespace

// Returns one entry per audio track that delivered samples, which may be fewer than the movie has.
// Tracks are identified by their position among all the movie's tracks.
EngineResult<std::vector<TrackPeaks>> audio(const std::filesystem::path& path, std::span<const std::uint32_t> levels,
                                            MediaTime offset, const cut::Progress& progress,
                                            const cut::CancelFlag& cancel) {
  if (auto ok = transcode::init(); !ok) return std::unexpected(ok.error());
  mp4::FileSource source(path);
  auto movie = mp4::read_file(source);
  if (!movie) return std::unexpected(EngineError{transcode::Source{movie.error()}});
  std::vector<std::uint32_t> positions;
  double seconds = 0;
  for (std::size_t i = 0; i < movie->tracks.size(); ++i) {
    const auto& track = movie->tracks[i];
    if (track.header.kind == mp4::HandlerKind::Audio) positions.push_back(static_cast<std::uint32_t>(i));
    std::optional<std::int64_t> end;
    for (const auto& s : track.samples) {
      // Composition offsets can make an earlier sample end last, so the maximum over all samples
      // is taken. Every track counts here, not just audio.
      const std::int64_t e = track.edit_shift + static_cast<std::int64_t>(s.dts) + s.composition_offset + s.duration;
      end = end ? std::max(*end, e) : e;
    }
    if (end) seconds = std::max(seconds, static_cast<double>(*end) / std::max<std::uint32_t>(track.header.timescale, 1));
  }
  // A movie without audio is an empty result, not an error, and needs no decoder elements.
  if (positions.empty()) return std::vector<TrackPeaks>{};
  const auto duration_us = static_cast<std::int64_t>(std::max(seconds * 1'000'000.0, 0.0));
  // Levels longer than a peaks file can state, or than a track's reducer may hold while it is
  // decoded, are refused before anything is decoded: a file whose audio claims to last for ages
  // would otherwise grow them without bound on a streaming thread.
  UWide held = 0;
  for (const std::uint32_t level : levels) {
    // Ten seconds at level 100 are 1000 pixels, and the sum below then counts 1002 pairs, two
    // spare per level. The 128-bit arithmetic keeps both tests exact for very long durations.
    const UWide pixels = static_cast<UWide>(duration_us) * level / 1'000'000;
    if (pixels > peaks::kMaxLength)
      return std::unexpected(EngineError{transcode::Invalid{fmt::format(
          "{} µs of audio at {} pixels a second pass the {} pixels of a peaks file", duration_us, level,
          peaks::kMaxLength)}});
    held += (pixels + 2) * sizeof(peaks::PeakPair);
  }
  if (held > kMaxLevelBytes)
    return std::unexpected(EngineError{transcode::Invalid{fmt::format(
        "{} µs of audio at its {} levels pass the {} bytes of peaks a track may hold while decoded", duration_us,
        levels.size(), kMaxLevelBytes)}});
  // Creates and drops each element to find out early whether it is available. A missing one
  // returns an error here, whereas in the pad handler it would only be logged.
  for (const char* f : {"aacparse", "avdec_aac", "audioconvert"}) {
    auto e = make(f);
    if (!e) return std::unexpected(e.error());
    gst_object_unref(gst_object_ref_sink(*e));
  }
  EngineResult<std::vector<TrackPeaks>> result = std::vector<TrackPeaks>{};
  settle_shared_pools();
  priority::run_lowered([&] {
    GstTaskPool* pool = priority::private_task_pool();
    auto slots = std::make_shared<Slots>();
    // Sized before the pipeline runs, because on_samples drops samples for slots that don't exist.
    // Slot i belongs to positions[i]: with one video track followed by two audio tracks, positions
    // is {1, 2} and pad audio_1 fills the slot for track 2.
    slots->reducers.resize(positions.size());
    {
      GstElement* pipeline = gst_pipeline_new(nullptr);
      gst_object_ref_sink(pipeline);
      ObjectRef hold(pipeline);
      priority::watch_stream_threads(pipeline, pool);
      auto src = transcode::footage_source(path);
      auto demux = src ? make("qtdemux") : EngineResult<GstElement*>(std::unexpected(src.error()));
      if (!src || !demux) {
        if (src) gst_object_unref(gst_object_ref_sink(*src));
        result = std::unexpected(src ? demux.error() : src.error());
      } else {
        gst_bin_add_many(GST_BIN(pipeline), *src, *demux, nullptr);
        if (!gst_element_link(*src, *demux)) {
          result = std::unexpected(build("Failed to link elements 'filesrc' and 'qtdemux'"));
        } else {
          // Ownership passes to the signal connection below, which calls free_audio_pads when it
          // is removed.
          auto* pads = new AudioPads;
          g_weak_ref_init(&pads->pipeline, pipeline);
          pads->levels.assign(levels.begin(), levels.end());
          pads->slots = slots;
          pads->offset = offset;
          // One second of slack past the measured end. The cut-off also keeps samples beyond the
          // stated duration from growing the reducers past the size checked above.
          pads->latest_us = offset.value + duration_us + 1'000'000;
          g_signal_connect_data(*demux, "pad-added", G_CALLBACK(on_audio_pad), pads, free_audio_pads, GConnectFlags{});
          auto ran = transcode::run_pipeline(pipeline, std::chrono::microseconds(duration_us), progress,
                                             cancel, transcode::RunLimits{decode_limit(MediaTime{duration_us}), {}});
          if (!ran) result = std::unexpected(ran.error());
        }
      }
      // Stops the streaming threads before the pipeline reference is dropped at the end of this
      // block; the task pool is cleaned up only after that.
      gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    gst_task_pool_cleanup(pool);
    gst_object_unref(pool);
    // After a failed run, peaks gathered so far are discarded rather than returned as if complete.
    if (!result) return;
    std::lock_guard guard(slots->lock);
    for (std::size_t i = 0; i < slots->reducers.size(); ++i) {
      // A slot with no reducer received no accepted samples and is left out, so the result must be
      // matched by track position, not by index.
      if (slots->reducers[i]) result->push_back(TrackPeaks{positions[i], slots->reducers[i]->finish()});
    }
  });
  return result;
}

}  // namespace ovist_engine::derivatives::decode
