/*
 * Follows a source from its codec to decoded streams. codec_of finds the codec and the times of
 * the video, decoder_candidates keeps the installed rows of a table for that codec, with_fallback
 * hands them in turn to a job, and decode_file builds the front end that feeds a sink and passes
 * audio streams to a handler. The fallback tests bring their own table, so their order does not
 * depend on the machine. GStreamer must be initialised before its elements are looked up.
 */
#include "engine/transcode/decode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include <atomic>
#include <memory>
#include <vector>

#include "transcode_fixtures.h"

namespace ovist_engine::transcode::decode {
namespace {

using testing::transcode_fixtures;

TEST(TranscodeDecode, CodecOfReadsTheFirstVideoTrack) {
  const auto& f = transcode_fixtures();
  auto hd = codec_of(f.hd);
  ASSERT_TRUE(hd) << hd.error().display();
  EXPECT_EQ(hd->codec, VideoCodec::h264);
  EXPECT_EQ(hd->width, 1920U);
  EXPECT_EQ(hd->height, 1080U);
  EXPECT_EQ(hd->start.value, 0);
  // `last` is the start of the last of 30 frames, 29/30 s, and `end` is one frame later, at 1 s.
  // The tolerance of 1 µs takes up the rounding.
  EXPECT_NEAR(static_cast<double>(hd->last.value), 29 * 1e6 / 30, 1);
  EXPECT_NEAR(static_cast<double>(hd->end.value), 1e6, 1);

  // B-frames: the earliest presentation time is not the first decoded sample's.
  auto b = codec_of(f.bframes);
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_LT(b->start.value, b->last.value);
  EXPECT_GT(b->end.value, b->last.value);

  auto av1 = codec_of(f.av1);
  ASSERT_TRUE(av1);
  EXPECT_EQ(av1->codec, VideoCodec::av1);
}

TEST(TranscodeDecode, CodecOfErrors) {
  const auto& f = transcode_fixtures();
  EXPECT_EQ(codec_of(f.mp4v).error().display(), "unsupported video codec Some(\"mp4v\")");
  EXPECT_EQ(codec_of(f.audio_only).error().display(), "source has no video track");
  auto missing = codec_of(f.dir / "missing.mp4");
  // A file that cannot be opened is a Source error, distinct from a file that opens and has no
  // usable video.
  EXPECT_TRUE(missing.error().is<Source>());
  EXPECT_EQ(missing.error().display(), "reading source media");
}

TEST(TranscodeDecode, CandidatesAreTheInstalledRowsInOrder) {
  ASSERT_TRUE(init());
  const auto h264 = decoder_candidates(VideoCodec::h264);
  ASSERT_FALSE(h264.empty());
  // The last row is checked, not the first: hardware decoders that the machine may have stand
  // before the software one.
  EXPECT_EQ(std::string_view(h264.back().element), "avdec_h264");
  EXPECT_EQ(h264.back().kind, DecoderKind::Software);
  // Debian's AV1 decoder stands after dav1ddec.
  const auto av1 = decoder_candidates(VideoCodec::av1);
  ASSERT_FALSE(av1.empty());
  EXPECT_EQ(std::string_view(av1.back().element), "av1dec");
  const auto software = decoder_candidates(decoder_table(), VideoCodec::h264, DecoderKind::Software);
  ASSERT_EQ(software.size(), 1U);
  EXPECT_EQ(std::string_view(software.front().element), "avdec_h264");
  // The first row's element does not exist, so it is dropped and the second is left. Asking for
  // D3D11 alone then gives an empty list: the filter by kind does not fall back to software.
  const std::vector<DecoderCandidate> table{{"no_such_decoder", VideoCodec::h264, DecoderKind::D3D11},
                                            {"avdec_h264", VideoCodec::h264, DecoderKind::Software}};
  const auto only = decoder_candidates(table, VideoCodec::h264);
  ASSERT_EQ(only.size(), 1U);
  EXPECT_EQ(only.front(), table[1]);
  EXPECT_TRUE(decoder_candidates(table, VideoCodec::h264, DecoderKind::D3D11).empty());
}

// Two installed H.264 decoders, so the loop has a next one.
const std::vector<DecoderCandidate> kTwo{{"openh264dec", VideoCodec::h264, DecoderKind::D3D11},
                                         {"avdec_h264", VideoCodec::h264, DecoderKind::Software}};

TEST(TranscodeDecode, FallbackTriesTheNextDecoderAfterAFailure) {
  const auto& f = transcode_fixtures();
  testing::LogCapture log;
  std::vector<std::string> tried;
  auto result = with_fallback(
      f.small,
      [&](const std::filesystem::path&, const DecoderCandidate& c) -> EngineResult<void> {
        tried.emplace_back(c.element);
        // The name is recorded first, so the size is 1 during the first call, which fails; the
        // second call succeeds.
        if (tried.size() == 1) return std::unexpected(EngineError{Invalid{"forced failure"}});
        return {};
      },
      kTwo);
  EXPECT_TRUE(result);
  EXPECT_EQ(tried, (std::vector<std::string>{"openh264dec", "avdec_h264"}));
  // The caller sees a plain success, so the log is where the first decoder's failure can be found.
  // It has to name both the decoder and the cause.
  EXPECT_TRUE(log.contains("decoding failed, trying the next decoder"));
  EXPECT_TRUE(log.contains("decoder=openh264dec"));
  EXPECT_TRUE(log.contains("forced failure"));
}

TEST(TranscodeDecode, FallbackStopsAtCancelAndReportsTheLastFailure) {
  const auto& f = transcode_fixtures();
  int calls = 0;
  auto cancelled = with_fallback(
      f.small,
      [&](const std::filesystem::path&, const DecoderCandidate&) -> EngineResult<void> {
        ++calls;
        return std::unexpected(EngineError{Cancelled{}});
      },
      kTwo);
  EXPECT_EQ(cancelled.error().display(), "cancelled");
  // The table has a second decoder, but a cancel is no fault of the first one, so no other is
  // tried.
  EXPECT_EQ(calls, 1);

  auto all_fail = with_fallback(
      f.small,
      [&](const std::filesystem::path&, const DecoderCandidate& c) -> EngineResult<void> {
        return std::unexpected(EngineError{Invalid{std::string("failed ") + c.element}});
      },
      kTwo);
  // Both decoders fail with their own name in the text; the one returned is from the last row.
  EXPECT_EQ(all_fail.error().display(), "failed avdec_h264");

  // With no row for AV1 the job is not called: it would succeed, and an error comes back. The
  // error names the codec, as there is no element to name.
  const std::vector<DecoderCandidate> no_av1{{"avdec_h264", VideoCodec::h264, DecoderKind::Software}};
  auto none = with_fallback(
      f.av1, [&](const std::filesystem::path&, const DecoderCandidate&) -> EngineResult<void> { return {}; }, no_av1);
  EXPECT_EQ(none.error().display(), "GStreamer element Av1 decoder is not installed");
  EXPECT_EQ(with_fallback(f.mp4v, [](const auto&, const auto&) -> EngineResult<void> { return {}; })
                .error()
                .display(),
            "unsupported video codec Some(\"mp4v\")");
}

// `run` holds the error of building the front end or, when that worked, the result of running it.
// The other two are what the handler saw.
struct Decoded {
  EngineResult<void> run;
  int audio_streams = 0;
  std::vector<std::string> stream_ids;
};

// Decodes the file to a fakesink, counting the audio streams handed to the handler.
Decoded decode_to_fakesink(const std::filesystem::path& file, bool with_audio, bool failing_handler = false) {
  EXPECT_TRUE(init());
  auto candidates = decoder_candidates(VideoCodec::h264);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // Without sync the sink takes buffers as fast as they come, so a test does not last as long as
  // its media.
  g_object_set(sink, "sync", FALSE, nullptr);
  // The bin takes over the new element, so releasing the pipeline at the end releases the sink
  // too.
  gst_bin_add(GST_BIN(pipeline), sink);
  // Shared with the handler, which keeps copies inside the front end. The values can thus be read
  // after the pipeline is gone.
  auto count = std::make_shared<std::atomic<int>>(0);
  auto ids = std::make_shared<std::vector<std::string>>();  // the handler runs under the front end's lock
  std::optional<AudioHandler> handler;
  if (with_audio) {
    handler = [count, ids, failing_handler](GstElement* p, GstPad* demuxer_pad,
                                            GstPad* decoded) -> EngineResult<void> {
      ++*count;
      // The returned string belongs to the caller and may be null; g_free accepts null.
      gchar* id = gst_pad_get_stream_id(demuxer_pad);
      ids->emplace_back(id ? id : "");
      g_free(id);
      // Refuses before anything is added to the pipeline, so there is no half-built branch.
      if (failing_handler) return std::unexpected(EngineError{Build{"handler refused"}});
      GstElement* s = gst_element_factory_make("fakesink", nullptr);
      g_object_set(s, "sync", FALSE, nullptr);
      gst_bin_add(GST_BIN(p), s);
      // An element added while the pipeline is starting does not take on its state by itself. Left
      // in NULL, this sink would refuse the data sent to it once linked.
      gst_element_sync_state_with_parent(s);
      GstPad* pad = gst_element_get_static_pad(s, "sink");
      gst_pad_link(decoded, pad);
      gst_object_unref(pad);
      return {};
    };
  }
  // The last candidate is the software decoder, so the test does not depend on a graphics card.
  Decoded out{decode_file(pipeline, file, candidates.back(), sink, handler), 0, {}};
  // A front end that failed to build is not run, and its error is kept. The 60 s limit ends a run
  // that hangs.
  if (out.run) out.run = run_pipeline(pipeline, std::nullopt, {}, std::make_shared<std::atomic<bool>>(false),
                                      RunLimits{.time_limit = std::chrono::seconds(60), .stall_limit = std::nullopt});
  gst_object_unref(pipeline);
  out.audio_streams = count->load();
  out.stream_ids = *ids;
  return out;
}

TEST(TranscodeDecode, FrontEndRoutesEveryStream) {
  const auto& f = transcode_fixtures();
  auto two = decode_to_fakesink(f.two_tracks, true);
  ASSERT_TRUE(two.run) << two.run.error().display();
  EXPECT_EQ(two.audio_streams, 2);
  // Each audio stream's id ends in its track id, which the export's mix relies on.
  auto movie = mp4::read_file(mp4::FileSource(f.two_tracks));
  ASSERT_TRUE(movie);
  std::set<std::string> expected;
  // Stream ids end in the track id padded to three digits, so track 2 is expected as "/002".
  for (auto track : mp4::audio_tracks(*movie)) expected.insert(fmt::format("/{:03}", track));
  std::set<std::string> tails;
  for (const auto& id : two.stream_ids) tails.insert(id.substr(id.rfind('/')));
  EXPECT_EQ(tails, expected);
  // Without a handler the audio is discarded and the run still ends.
  auto discarded = decode_to_fakesink(f.two_tracks, false);
  EXPECT_TRUE(discarded.run) << discarded.run.error().display();
  // B-frames decode through the same front end.
  auto b = decode_to_fakesink(f.bframes, true);
  EXPECT_TRUE(b.run) << b.run.error().display();
  EXPECT_EQ(b.audio_streams, 1);
  // A failing branch becomes the run's error.
  auto failing = decode_to_fakesink(f.hd, true, true);
  ASSERT_FALSE(failing.run);
  ASSERT_TRUE(failing.run.error().is<Pipeline>()) << failing.run.error().debug();
  const auto& p = std::get<Pipeline>(failing.run.error().value);
  // The text is built up in layers: the kind of stream, the Build error's own prefix, then the
  // handler's words. The handler's error arrives as a Pipeline error because it arises while the
  // pipeline runs.
  EXPECT_EQ(p.debug.value_or(""), "audio/mpeg stream: building the pipeline: handler refused");
}

TEST(TranscodeDecode, MissingDecoderIsNamed) {
  ASSERT_TRUE(init());
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  // The row is passed straight to decode_file, past the filter for installed elements, so the
  // lookup fails inside the front end.
  auto r = decode_file(pipeline, transcode_fixtures().small, {"no_such_dec", VideoCodec::h264, DecoderKind::D3D12},
                       sink);
  EXPECT_EQ(r.error().display(), "GStreamer element no_such_dec is not installed");
  gst_object_unref(pipeline);
  EXPECT_EQ(link_result_name(GST_PAD_LINK_NOFORMAT), "Noformat");
  // A value outside the enum still gets a name, "Refused".
  EXPECT_EQ(link_result_name(static_cast<GstPadLinkReturn>(-42)), "Refused");
}

}  // namespace
}  // namespace ovist_engine::transcode::decode
