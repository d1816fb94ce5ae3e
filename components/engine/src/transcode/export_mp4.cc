// The MP4 encode of an export: encoder choice, per-piece copies and encodes, the join, and the
// decode–scale–encode–mux pipeline with its audio mix.
#include "engine/transcode/export_mp4.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "engine/read_back.h"
#include "engine/transcode/aac.h"
#include "runtime/log.h"

namespace ovist_engine::transcode::exports {

namespace {

// Encodes the pieces of an export plan into one MP4 with GStreamer. encode_mp4_into picks one
// encoder for the job and runs mp4_pipeline once for a whole source, or once per piece on a copy
// that starts at a keyframe; several results are then joined by a stream copy. Within a pipeline
// the video chain is built up front, while audio tracks are attached to a mixer as the demuxer
// reveals them. The result is read back and checked before encode_mp4 gives it the output name.
constexpr const char* kMp4Log = "ovist_engine::transcode::export";

using ovist_protocol::status::EncoderVendor;

// As in the capture: NVENC first, then VA-API (whose rows a working NVENC leaves unprobed, the
// choice being the first that works), then the software encoders.
constexpr std::array<EncoderCandidate, 5> kH264{{
    {"nvautogpuh264enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::h264, true},
    {"nvh264enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::h264, true},
    kVaH264,
    {"x264enc", EncoderFamily::X264, EncoderVendor::software, VideoCodec::h264, true},
    {"openh264enc", EncoderFamily::OpenH264, EncoderVendor::software, VideoCodec::h264, true},
}};
// Order is preference here as well, with the software encoder last, so that it is reached once the
// hardware rows have failed.
constexpr std::array<EncoderCandidate, 4> kHevc{{
    {"nvautogpuh265enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::hevc, true},
    {"nvh265enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::hevc, true},
    kVaH265,
    {"x265enc", EncoderFamily::X265, EncoderVendor::software, VideoCodec::hevc, true},
}};
// This table has no VA-API row: when neither NVENC element works, the choice falls to the software
// encoder.
constexpr std::array<EncoderCandidate, 3> kAv1{{
    {"nvautogpuav1enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::av1, true},
    {"nvav1enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::av1, true},
    {"svtav1enc", EncoderFamily::SvtAv1, EncoderVendor::software, VideoCodec::av1, true},
}};

// Separates a cancelled cut from a failed one, so that cancelling during the join reports the same
// error kind as elsewhere.
EngineError mp4_cut_error(cut::CutError error) {
  if (error.is<cut::Cancelled>()) return EngineError{Cancelled{}};
  return EngineError{Cut{std::move(error)}};
}

// A new element carries a floating reference that nobody owns yet. Sinking it first makes that
// reference ours, and the unref then frees the element.
void discard_mp4_element(GstElement* e) {
  if (!e) return;
  gst_object_ref_sink(e);
  gst_object_unref(e);
}

// Makes every factory, or none: the first missing one is the error.
EngineResult<std::vector<GstElement*>> make_all(std::initializer_list<const char*> factories) {
  std::vector<GstElement*> out;
  for (const char* f : factories) {
    auto e = element(f);
    if (!e) {
      for (GstElement* made : out) discard_mp4_element(made);
      return std::unexpected(e.error());
    }
    out.push_back(*e);
  }
  return out;
}

// Adds every element to the bin; the ones not added are dropped.
EngineResult<void> add_all(GstElement* bin, std::span<GstElement* const> elements) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!gst_bin_add(GST_BIN(bin), elements[i])) {
      for (std::size_t j = i; j < elements.size(); ++j) discard_mp4_element(elements[j]);
      return std::unexpected(build_error("Failed to add elements"));
    }
  }
  return {};
}

EngineResult<void> link(GstElement* a, GstElement* b) {
  if (!gst_element_link(a, b)) {
    return std::unexpected(
        build_error(fmt::format("Failed to link elements '{}' and '{}'", GST_OBJECT_NAME(a), GST_OBJECT_NAME(b))));
  }
  return {};
}

EngineResult<void> link_chain(std::span<GstElement* const> chain) {
  // Comparing i + 1 with the size, rather than i with size - 1, lets an empty or single-element
  // chain pass through without wrapping around.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (auto r = link(chain[i], chain[i + 1]); !r) return r;
  }
  return {};
}

// A queue in front of the muxer. The muxer waits for both streams while the video encoder holds
// seconds of frames in its lookahead; the encoded audio must be able to wait that long, or the
// demuxer stalls on a full audio queue and starves the video. Bounded by bytes only.
EngineResult<GstElement*> mux_queue() {
  auto q = element("queue");
  if (q) {
    // Zero switches the count and time limits off, leaving 64 MiB as the one bound. The explicit
    // types matter: g_object_set takes variable arguments and reads a 64-bit value for the time
    // property.
    g_object_set(*q, "max-size-buffers", 0U, "max-size-time", guint64{0}, "max-size-bytes", guint{64U << 20},
                 nullptr);
  }
  return q;
}

// Links `from` to a new request pad of the muxer.
EngineResult<void> link_to_mux(GstElement* from, GstElement* mux, const char* templ) {
  GstPad* sink = gst_element_request_pad_simple(mux, templ);
  if (!sink) return std::unexpected(build_error(fmt::format("mp4mux refused a pad {}", templ)));
  GstPad* src = gst_element_get_static_pad(from, "src");
  const GstPadLinkReturn r = gst_pad_link(src, sink);
  // Both pad calls hand out a reference, dropped here before the result is looked at so that the
  // error path does not leak them.
  gst_object_unref(src);
  gst_object_unref(sink);
  if (r != GST_PAD_LINK_OK) {
    return std::unexpected(build_error(fmt::format("linking muxer: {}", decode::link_result_name(r))));
  }
  return {};
}

// The latest presentation end of any sample, to the nearest microsecond.
EngineResult<MediaTime> file_duration(const std::filesystem::path& path) {
  auto movie = mp4::read_file(mp4::FileSource(path));
  if (!movie) return std::unexpected(EngineError{Source{movie.error()}});
  double latest = 0;
  for (const auto& t : movie->tracks) {
    // A timescale of 0 counts as 1, as in probe_source, to avoid dividing by zero.
    const double scale = t.header.timescale == 0 ? 1.0 : t.header.timescale;
    for (const auto& s : t.samples) {
      const double end = static_cast<double>(t.edit_shift) + static_cast<double>(s.dts) + s.composition_offset +
                         s.duration;
      latest = std::max(latest, end / scale);
    }
  }
  // Rounds where probe_source truncates, because this length decides where the next encoded piece
  // starts in the join.
  return MediaTime{static_cast<std::int64_t>(std::llround(latest * 1e6))};
}

std::int64_t range_length(const MediaRange& r) { return r.end.value - r.start.value; }

// A frame is decoded before it is shown, never after: a decoding time later than the frame's
// presentation time (or none) is the encoder's error, and the muxer would drop the frame as
// outside its segment. x265 gives one for a lone frame, whose reordering delay it never measured
// (a one-frame range); the frame is decoded when it is shown.
GstPadProbeReturn mend_decoding_time(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // Without a presentation time there is nothing to compare with or copy from, so the buffer
  // passes unchanged.
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  if (GST_BUFFER_DTS_IS_VALID(buffer) && GST_BUFFER_DTS(buffer) <= GST_BUFFER_PTS(buffer)) return GST_PAD_PROBE_OK;
  // The buffer may be shared, and making it writable can return a different one. The probe info
  // must therefore be given the new pointer below, or the pad would go on with the old one. A
  // frame shown at 0 ms with a decoding time of 40 ms leaves with both at 0.
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

}  // namespace

// The spans point at the constant tables above and stay valid for the life of the program. A value
// outside the enum gives an empty span, which choose_encoder turns into NoEncoder.
std::span<const EncoderCandidate> export_encoders(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::h264:
      return kH264;
    case VideoCodec::hevc:
      return kHevc;
    case VideoCodec::av1:
      return kAv1;
  }
  return {};
}

// The readable name that ends up in the NoEncoder error.
std::string_view export_codec_name(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::h264:
      return "H.264";
    case VideoCodec::hevc:
      return "HEVC";
    case VideoCodec::av1:
      return "AV1";
  }
  return "";
}

// Tests the candidates in order and stops at the first that works, so later ones are not tried.
// The test is passed in, which lets a caller decide what working means; the overload below uses
// probe.
EngineResult<EncoderCandidate> choose_encoder(VideoCodec codec, std::span<const EncoderCandidate> candidates,
                                              const std::function<bool(const EncoderCandidate&)>& works) {
  for (const auto& c : candidates) {
    if (works(c)) return c;
  }
  return std::unexpected(EngineError{NoEncoder{std::string(export_codec_name(codec))}});
}

EngineResult<EncoderCandidate> choose_encoder(VideoCodec codec, std::span<const EncoderCandidate> candidates) {
  return choose_encoder(codec, candidates, [](const EncoderCandidate& c) { return probe(c); });
}

// The order of this list matters: audio_stream_index returns a position in it, and that position
// is compared with the source_index of a mix.
EngineResult<std::vector<std::uint32_t>> source_audio_track_ids(const std::filesystem::path& source) {
  auto movie = mp4::read_file(mp4::FileSource(source));
  if (!movie) return std::unexpected(EngineError{Source{movie.error()}});
  return mp4::audio_tracks(*movie);
}

// Finds which audio track of the source a demuxer pad carries, by the track number at the end of
// its stream id. With track ids 2 and 3, an id ending in "/003" is track 3 and gives index 1. If
// the id is missing, is not a plain number or is not in the list, the pad's order of arrival is
// used instead.
std::uint32_t audio_stream_index(const AudioBranch& branch, const char* stream_id) {
  if (!stream_id) return branch.seen;
  std::string_view id(stream_id);
  const auto slash = id.rfind('/');
  if (slash != std::string_view::npos) id.remove_prefix(slash + 1);
  // from_chars does not accept a leading plus sign, so it is removed first. Leading zeros are
  // fine.
  if (id.starts_with('+')) id.remove_prefix(1);
  std::uint32_t track = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), track);
  // The whole remainder must be digits. A partial match such as "12ab" or a number too large for
  // 32 bits falls back to arrival order.
  if (ec != std::errc{} || end != id.data() + id.size() || id.empty()) return branch.seen;
  const auto found = std::find(branch.track_ids.begin(), branch.track_ids.end(), track);
  if (found == branch.track_ids.end()) return branch.seen;
  return static_cast<std::uint32_t>(found - branch.track_ids.begin());
}

// Attaches one decoded audio track to the mixer while the pipeline is already set up. The new
// chain is connected from its far end: mixer first, then the element states, and the decoder last,
// so that no data reaches an element that is not ready for it.
EngineResult<void> link_audio_pad(AudioBranch& branch, GstElement* pipeline, GstPad* demuxer_pad, GstPad* decoded) {
  gchar* stream_id = gst_pad_get_stream_id(demuxer_pad);
  const std::uint32_t index = audio_stream_index(branch, stream_id);
  g_free(stream_id);
  // Counted after the index is taken, so the fallback numbers the pads from 0 in order of arrival.
  ++branch.seen;
  auto made = make_all({"audioconvert", "capsfilter", "audioresample", "queue"});
  if (!made) return std::unexpected(made.error());
  auto& chain = *made;
  GstCaps* caps = mute::float_caps();
  // Fixes the float sample format at this point of the chain, where the mute probe is installed
  // further down.
  g_object_set(chain[1], "caps", caps, nullptr);
  gst_caps_unref(caps);
  if (auto r = add_all(pipeline, chain); !r) return r;
  if (auto r = link_chain(chain); !r) return r;
  // The first mix for this track is used and later ones are ignored. A track without a mix goes
  // into the mixer unchanged.
  for (const auto& mix : branch.mixes) {
    if (mix.source_index != index) continue;
    // The probe sits behind the float caps and before the resampler, so it works on float samples
    // at the track's own rate.
    GstPad* treated = gst_element_get_static_pad(chain[1], "src");
    mute::install_probe(treated, mix);
    gst_object_unref(treated);
    break;
  }
  GstPad* mixer_pad = gst_element_request_pad_simple(branch.mixer, "sink_%u");
  if (!mixer_pad) return std::unexpected(build_error("audiomixer refused a pad"));
  GstPad* queue_src = gst_element_get_static_pad(chain[3], "src");
  const GstPadLinkReturn linked = gst_pad_link(queue_src, mixer_pad);
  gst_object_unref(queue_src);
  gst_object_unref(mixer_pad);
  if (linked != GST_PAD_LINK_OK) {
    return std::unexpected(build_error(fmt::format("linking mixer: {}", decode::link_result_name(linked))));
  }
  // Elements added to a pipeline do not take over its state by themselves; left behind, they would
  // refuse the data that the link below lets in.
  for (GstElement* e : chain) {
    if (!gst_element_sync_state_with_parent(e)) return std::unexpected(build_error("Failed to sync state with parent"));
  }
  GstPad* convert_sink = gst_element_get_static_pad(chain[0], "sink");
  if (!convert_sink) return std::unexpected(build_error("element without sink pad"));
  const GstPadLinkReturn r = gst_pad_link(decoded, convert_sink);
  gst_object_unref(convert_sink);
  if (r != GST_PAD_LINK_OK) {
    return std::unexpected(build_error(fmt::format("linking decoder: {}", decode::link_result_name(r))));
  }
  return {};
}

// Builds and runs one decode, scale, encode and mux pass from a single source to a single MP4. An
// audio rate of 0 leaves out the audio branch entirely. The window, when given, limits which part
// of the source is kept.
EngineResult<void> mp4_pipeline(const std::filesystem::path& source, const decode::DecoderCandidate& decoder,
                                const ExportVideoSettings& settings, const EncoderCandidate& encoder,
                                const AudioPlan& audio, const std::filesystem::path& output, MediaTime expected,
                                const cut::Progress& progress, const cut::CancelFlag& cancel,
                                std::optional<decode::Window> window, ovist_runtime::files::FileOps* files) {
  TempFiles temps(files);
  // mp4mux builds the moved-up index in this file, beside the output.
  const auto faststart = temps.add(sibling_path(output, ".faststart"));
  // Frames the encoder gave, counted on the streaming thread; it outlives the pipeline.
  std::atomic<std::uint64_t> encoded{0};
  GstElement* pipeline = gst_pipeline_new(nullptr);
  // Stops the pipeline and then releases it on each way out. It is declared after the temporary
  // files and the frame counter, so it is destroyed before them, and the streaming threads have
  // ended by the time either goes away.
  struct Guard {
    GstElement* p;
    ~Guard() {
      gst_element_set_state(p, GST_STATE_NULL);
      gst_object_unref(p);
    }
  } guard{pipeline};

  auto sinks = make_all({"mp4mux", "filesink"});
  if (!sinks) return std::unexpected(sinks.error());
  GstElement* mux = (*sinks)[0];
  // With faststart the index is moved in front of the media data, so that playback can begin
  // before the file has been read to its end.
  g_object_set(mux, "faststart", TRUE, "faststart-file", faststart.c_str(), nullptr);
  g_object_set((*sinks)[1], "location", output.c_str(), nullptr);
  if (auto r = add_all(pipeline, *sinks); !r) return r;
  if (auto r = link(mux, (*sinks)[1]); !r) return r;

  // Video: queue, [videocrop], videoconvertscale, videorate, NV12 caps, adapter, encoder,
  // [profile caps], parser, queue.
  std::vector<GstElement*> video;
  auto fail = [&](EngineError e) {
    for (GstElement* v : video) discard_mp4_element(v);
    return std::unexpected(std::move(e));
  };
  auto push = [&](EngineResult<GstElement*> e) -> bool {
    if (!e) return false;
    video.push_back(*e);
    return true;
  };
  if (auto e = element("queue"); !push(e)) return fail(e.error());
  // The crop comes before scaling, so its left and right values are in source pixels.
  if (settings.crop) {
    auto crop = element("videocrop");
    if (!push(crop)) return fail(crop.error());
    g_object_set(*crop, "left", static_cast<gint>(settings.crop->left), "right",
                 static_cast<gint>(settings.crop->right), nullptr);
  }
  if (auto e = element("videoconvertscale"); !push(e)) return fail(e.error());
  if (auto e = element("videorate"); !push(e)) return fail(e.error());
  {
    auto filter = element("capsfilter");
    if (!push(filter)) return fail(filter.error());
    // NV12 where the encoder takes it; x265enc does not, and gets I420.
    const std::string format(encode_format(encoder));
    // These caps drive the elements in front of them: the scaler has to deliver this exact size
    // with square pixels, and videorate has to drop or repeat frames until the rate is constant.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format.c_str(), "width", G_TYPE_INT,
                                        static_cast<gint>(settings.width), "height", G_TYPE_INT,
                                        static_cast<gint>(settings.height), "pixel-aspect-ratio", GST_TYPE_FRACTION,
                                        1, 1, "framerate", GST_TYPE_FRACTION, static_cast<gint>(settings.fps), 1,
                                        nullptr);
    g_object_set(*filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  auto adapter = memory_adapter(true, encoder.system_memory);
  if (!adapter) return fail(adapter.error());
  // The adapter can consist of several elements, so they are appended as a group, already owned by
  // the list in case a later step fails.
  video.insert(video.end(), adapter->begin(), adapter->end());
  if (auto e = configure(encoder, settings.rate); !push(e)) return fail(e.error());
  {
    // The encoder is the last element in the list at this moment, so this block has to stay
    // directly behind the push of the encoder. The probe corrects decoding times before the parser
    // and the muxer see them.
    GstPad* encoded_pad = gst_element_get_static_pad(video.back(), "src");
    gst_pad_add_probe(encoded_pad, GST_PAD_PROBE_TYPE_BUFFER, mend_decoding_time, nullptr, nullptr);
    gst_object_unref(encoded_pad);
  }
  if (GstCaps* profile = profile_caps(encoder)) {
    auto filter = element("capsfilter");
    // The caps are ours until released. When the filter cannot be made this is the only place to
    // drop them, because the lines that follow are not reached.
    if (!filter) gst_caps_unref(profile);
    if (!push(filter)) return fail(filter.error());
    g_object_set(*filter, "caps", profile, nullptr);
    gst_caps_unref(profile);
  }
  if (auto e = element(decode::parser_for(encoder.codec)); !push(e)) return fail(e.error());
  if (auto e = mux_queue(); !push(e)) return fail(e.error());
  if (auto r = add_all(pipeline, video); !r) return r;
  if (auto r = link_chain(video); !r) return r;
  if (auto r = link_to_mux(video.back(), mux, "video_%u"); !r) return r;
  {
    GstPad* parsed = gst_element_get_static_pad(video.back(), "src");
    // Counts the buffers leaving the last queue for the muxer. The counter runs on a streaming
    // thread, hence the atomic; relaxed order is enough, since it is read after the pipeline has
    // stopped.
    gst_pad_add_probe(
        parsed, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer count) {
          static_cast<std::atomic<std::uint64_t>*>(count)->fetch_add(1, std::memory_order_relaxed);
          return GST_PAD_PROBE_OK;
        },
        &encoded, nullptr);
    gst_object_unref(parsed);
  }

  // Stays empty when there is no audio to encode, and the decoder is then given no handler for
  // audio pads.
  std::optional<decode::AudioHandler> handler;
  if (audio.kbps != 0) {
    auto made = make_all({"audiomixer", "audioconvert", "audioresample", "capsfilter"});
    if (!made) return std::unexpected(made.error());
    auto& mix = *made;
    // Tracks of different rates and channel counts come out of the mixer as 48 kHz stereo, the
    // rate the AAC chain is also told to expect.
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 2, nullptr);
    g_object_set(mix[3], "caps", caps, nullptr);
    gst_caps_unref(caps);
    if (auto r = add_all(pipeline, mix); !r) return r;
    if (auto r = link_chain(mix); !r) return r;
    // Widened before multiplying so that it cannot overflow. 192 kbps becomes 192000; a value
    // beyond a signed 32-bit integer is replaced by 128000.
    const std::uint64_t bits = std::uint64_t{audio.kbps} * 1000;
    const auto bitrate = bits > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                             ? 128000
                             : static_cast<std::int32_t>(bits);
    auto aac = aac_chain(GST_BIN(pipeline), bitrate, 48000);
    if (!aac) return std::unexpected(aac.error());
    auto queue = mux_queue();
    if (!queue) return std::unexpected(queue.error());
    GstElement* q = *queue;
    if (auto r = add_all(pipeline, std::span<GstElement* const>(&q, 1)); !r) return r;
    if (auto r = link(mix[3], aac->encoder); !r) return r;
    if (auto r = link(aac->parser, q); !r) return r;
    if (auto r = link_to_mux(q, mux, "audio_%u"); !r) return r;
    auto ids = source_audio_track_ids(source);
    if (!ids) return std::unexpected(ids.error());
    // Shared ownership keeps the branch alive as long as a copy of the handler exists, and lets
    // its count of seen pads carry over from one pad to the next.
    auto branch = std::make_shared<AudioBranch>(AudioBranch{std::move(*ids), audio.mixes, mix[0], 0});
    handler = [branch](GstElement* p, GstPad* demuxer_pad, GstPad* decoded) {
      return link_audio_pad(*branch, p, demuxer_pad, decoded);
    };
  }
  // The decoder feeds the first element of the video chain, so the chain must be complete and
  // linked to the muxer by now.
  if (auto r = decode::decode_file(pipeline, source, decoder, video.front(), std::move(handler), window); !r) return r;
  // MediaTime counts microseconds, hence the factor of 1000. A negative length is treated as 0.
  const auto ns = std::chrono::nanoseconds(std::max<std::int64_t>(expected.value, 0) * 1000);
  // No overall time limit is set, since a long export may rightly take long; a run that stops
  // making progress is ended by the stall limit.
  auto ran = run_pipeline(pipeline, ns, progress, cancel, RunLimits{.time_limit = std::nullopt,
                                                                    .stall_limit = kExportStallLimit});
  if (!ran) return ran;
  // The pipeline is stopped: the count is final. A file of no frame is no export.
  if (encoded.load() == 0) return std::unexpected(EngineError{Invalid{"the encoder returned no frame"}});
  return {};
}

// Leaves the finished encode in the part file and does not rename it, so that a caller can look at
// it first: the size-limited export measures it and may encode again. Returns the planned length.
EngineResult<MediaTime> encode_mp4_into(const ExportPlan& plan, const ExportVideoSettings& settings,
                                        std::uint32_t audio_kbps, const std::filesystem::path& output,
                                        const std::filesystem::path& part, const cut::Progress& progress) {
  if (plan.pieces.empty()) return std::unexpected(EngineError{Invalid{"nothing to export"}});
  // Chosen once for the export, so that the pieces come from the same encoder with the same
  // settings and can be joined without encoding again.
  auto encoder = choose_encoder(settings.codec, export_encoders(settings.codec));
  if (!encoder) return std::unexpected(encoder.error());
  OVIST_LOG_INFO(kMp4Log, "export encode", {"encoder", encoder->element}, {"width", settings.width},
                 {"height", settings.height}, {"fps", settings.fps}, {"kbps", settings.rate.target_kbps});
  // Without source audio the rate is forced to 0, which removes the audio branch and also keeps
  // the read-back from expecting an audio track.
  if (plan.source.audio_tracks == 0) audio_kbps = 0;
  std::int64_t total = 0;
  for (const auto& p : plan.pieces) total += range_length(p.range);
  // The encode is done once its file reads back as the video (and the mixed audio) of the
  // pieces' length.
  read_back::Plan planned{{mp4::HandlerKind::Video}, MediaTime{total}};
  if (audio_kbps != 0) planned.tracks.push_back(mp4::HandlerKind::Audio);
  auto read_back_part = [&]() -> EngineResult<MediaTime> {
    // Checks the part file, and is passed the output path along with it.
    if (auto checked = read_back::check_mp4(mp4::FileSource(part), output, planned); !checked)
      return std::unexpected(EngineError{ReadBack{std::move(checked.error())}});
    return MediaTime{total};
  };
  // The inner function may be run for more than one decoder candidate, so it takes the path and
  // decoder it is given and builds a fresh pipeline from them.
  auto encode_one = [&](const std::filesystem::path& source, const std::vector<SelectedTrack>& mixes,
                        const std::filesystem::path& into, MediaTime expected, const cut::Progress& report,
                        std::optional<decode::Window> window) {
    const AudioPlan audio{mixes, audio_kbps};
    return decode::with_fallback(source, [&](const std::filesystem::path& path, const decode::DecoderCandidate& d) {
      return mp4_pipeline(path, d, settings, *encoder, audio, into, expected, report, plan.cancel, window,
                          plan.files.get());
    });
  };
  // A whole source needs no copy and no window: it is decoded directly into the part file.
  if (plan.whole) {
    const auto& piece = plan.pieces.front();
    if (auto r = encode_one(piece.source, piece.mixes, part, plan.source.duration, progress, std::nullopt); !r) {
      return std::unexpected(r.error());
    }
    return read_back_part();
  }
  // Collects the copies and encoded pieces. They are removed when this function returns, which is
  // after the join has read them.
  TempFiles temps(plan.files.get());
  std::vector<std::filesystem::path> encoded;
  std::int64_t done = 0;
  // At least 1, so that a plan of no length does not divide by zero in the progress below.
  const double denominator = static_cast<double>(std::max<std::int64_t>(total, 1));
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const auto& piece = plan.pieces[i];
    // The copy starts at the keyframe before the range, and the decoding keeps the range of it:
    // an edit list that skips most of a group of pictures is not followed to its end by the
    // demuxer, which would leave the encoder without a frame.
    const auto copy = temps.add(sibling_path(output, fmt::format(".{}.src.mp4", i)));
    auto window = decode::copy_from_keyframe(piece.source, piece.range.start, piece.range.end, copy, plan.cancel);
    if (!window) return std::unexpected(std::move(window.error()));
    const auto enc = temps.add(sibling_path(output, fmt::format(".{}.enc.mp4", i)));
    const std::int64_t length = range_length(piece.range);
    // Captures done by value, as it stood before this piece. With pieces of 4 s and 6 s, the
    // second one at half reports (4 + 3) / 10 = 0.7. The cap at 0.999 keeps the bar from looking
    // finished while the join and the checks are still to come.
    cut::Progress report = [&progress, done, length, denominator](float f) {
      if (progress) {
        const double value = (static_cast<double>(done) + static_cast<double>(length) * f) / denominator;
        progress(static_cast<float>(std::min(value, 0.999)));
      }
    };
    if (auto r = encode_one(copy, piece.mixes, enc, MediaTime{length}, report, *window); !r)
      return std::unexpected(r.error());
    done += length;
    encoded.push_back(enc);
  }
  // A single encoded piece is already the full result, so it is renamed to the part file and the
  // join is skipped.
  if (encoded.size() == 1) {
    ovist_runtime::files::PosixFileOps posix;
    auto& files = plan.files ? *plan.files : posix;
    if (auto moved = files.rename(encoded.front(), part); !moved)
      return std::unexpected(EngineError{Io{part, moved.error()}});
    return read_back_part();
  }
  std::vector<cut::Source> sources;
  std::int64_t at = 0;
  for (const auto& file : encoded) {
    // Measures what was really encoded instead of using the requested range. Frame rounding can
    // make the two differ, and each file has to start where the one before it ends.
    auto length = file_duration(file);
    if (!length) return std::unexpected(length.error());
    sources.push_back(cut::Source{std::make_shared<mp4::FileSource>(file), MediaTime{at}});
    at += length->value;
  }
  // Files without any duration would make an empty range for the join below.
  if (at < 1) return std::unexpected(EngineError{Invalid{"nothing rendered"}});
  // The export itself: the user's to share.
  auto joined = cut::cut_into(sources, MediaTime{0}, MediaTime{at}, cut::CutPrecision::keyframe, part, {},
                              plan.cancel, cut::WriteOptions{plan.files, ovist_runtime::files::kSharedFileMode});
  // The individual files are still registered as temporary, so a failed or cancelled join leaves
  // none of them behind.
  if (!joined) return std::unexpected(mp4_cut_error(std::move(joined.error())));
  return read_back_part();
}

// Encodes to a sibling part file and gives it the output name at the end, so a failed encode
// leaves an existing output as it was. After the rename the part name no longer exists, and the
// cleanup finds nothing to remove.
EngineResult<ExportOutput> encode_mp4(const ExportPlan& plan, const ExportVideoSettings& settings,
                                      std::uint32_t audio_kbps, const std::filesystem::path& output,
                                      const cut::Progress& progress) {
  TempFiles temps(plan.files.get());
  const auto part = temps.add(sibling_path(output, ".part"));
  auto duration = encode_mp4_into(plan, settings, audio_kbps, output, part, progress);
  if (!duration) return std::unexpected(duration.error());
  return finish_output(part, output, *duration, plan.files.get());
}

}  // namespace ovist_engine::transcode::exports
