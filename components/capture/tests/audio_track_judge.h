// Helpers of the audio track tests: a pipeline of track chains into an MP4 file, a bus loop with
// a deadline, and ffmpeg as the judge of which tone a file's track holds.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio/track_chain.h"
#include "support/desktop.h"

namespace ovist_capture::audio::testing {

using ovist_capture::testing::run_command;

inline std::filesystem::path temp_file(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".mp4");
}

inline std::string element_of(GstMessage* m) {
  return GST_MESSAGE_SRC(m) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(m)) : "";
}

// Track chains, each encoded into one audio stream of an MP4 file.
struct TrackFile {
  GstElement* pipeline = nullptr;
  GstElement* mux = nullptr;
  std::vector<TrackRouterState> tracks;
  std::filesystem::path path;

  explicit TrackFile(std::filesystem::path p) : path(std::move(p)) {
    gst_init(nullptr, nullptr);
    pipeline = gst_pipeline_new("ovist-capture");
    mux = gst_element_factory_make("mp4mux", nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    g_object_set(sink, "location", path.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), mux, sink, nullptr);
    gst_element_link(mux, sink);
  }
  ~TrackFile() {
    tracks.clear();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  GstBin* bin() const { return GST_BIN(pipeline); }

  // Builds track `tracks.size()` and links it to a new muxer pad (references into `tracks` move).
  TrackRouterState& add(const CaptureAudioTrack& track) {
    auto chain = build_track_chain(bin(), static_cast<std::uint32_t>(tracks.size()), track);
    EXPECT_TRUE(chain) << chain.error().display();
    auto parser = build_track_encoder(bin(), chain->tail);
    EXPECT_TRUE(parser) << parser.error().display();
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    g_object_set(queue, "max-size-buffers", 0, "max-size-bytes", 0, "max-size-time", G_GUINT64_CONSTANT(30000000000),
                 nullptr);
    gst_bin_add(bin(), queue);
    EXPECT_TRUE(gst_element_link(*parser, queue));
    GstPad* pad = gst_element_request_pad_simple(mux, "audio_%u");
    GstPad* src = gst_element_get_static_pad(queue, "src");
    EXPECT_EQ(gst_pad_link(src, pad), GST_PAD_LINK_OK);
    gst_object_unref(src);
    gst_object_unref(pad);
    tracks.push_back(std::move(chain->state));
    return tracks.back();
  }

  void play() { ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE); }

  // Reads the bus for `length`, handing every message to `on_message`.
  void run_for(std::chrono::milliseconds length, const std::function<void(GstMessage*)>& on_message = {}) {
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
      GstMessage* m = gst_bus_timed_pop(bus, 20 * GST_MSECOND);
      if (!m) continue;
      if (on_message) on_message(m);
      gst_message_unref(m);
    }
    gst_object_unref(bus);
  }

  // Ends the stream and waits for the muxer to finish the file.
  void finish(const std::function<void(GstMessage*)>& on_message = {}) {
    gst_element_send_event(pipeline, gst_event_new_eos());
    GstBus* bus = gst_element_get_bus(pipeline);
    bool done = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done && std::chrono::steady_clock::now() < until) {
      GstMessage* m = gst_bus_timed_pop(bus, 50 * GST_MSECOND);
      if (!m) continue;
      if (on_message) on_message(m);
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) done = true;
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        ADD_FAILURE() << GST_OBJECT_NAME(GST_MESSAGE_SRC(m)) << ": " << (e ? e->message : "");
        if (e) g_error_free(e);
      }
      gst_message_unref(m);
    }
    gst_object_unref(bus);
    EXPECT_TRUE(done) << "no end of stream within 15 s";
    gst_element_set_state(pipeline, GST_STATE_NULL);
  }
};

// The first channel's peak (dBFS) of a level element's message; none for other messages.
inline std::optional<double> level_peak(GstMessage* m) {
  const GstStructure* s = gst_message_get_structure(m);
  if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ELEMENT || !s || !gst_structure_has_name(s, "level")) return std::nullopt;
  const GValue* peaks = gst_structure_get_value(s, "peak");
  if (!peaks) return std::nullopt;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GValueArray* array = static_cast<GValueArray*>(g_value_get_boxed(peaks));
  if (!array || array->n_values == 0) return std::nullopt;
  const double peak = g_value_get_double(g_value_array_get_nth(array, 0));
  G_GNUC_END_IGNORE_DEPRECATIONS
  return peak;
}

// Reads the bus until the level meter `meter` hears more than -40 dBFS, at most `limit`.
inline bool wait_for_sound(TrackFile& file, const std::string& meter, std::chrono::milliseconds limit) {
  GstBus* bus = gst_element_get_bus(file.pipeline);
  const auto until = std::chrono::steady_clock::now() + limit;
  bool heard = false;
  while (!heard && std::chrono::steady_clock::now() < until) {
    GstMessage* m = gst_bus_timed_pop(bus, 20 * GST_MSECOND);
    if (!m) continue;
    const auto peak = level_peak(m);
    heard = peak && *peak > -40.0 && element_of(m) == meter;
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  return heard;
}

// ffprobe's "codec,sample_rate,channels,duration" lines of the audio streams.
inline std::vector<std::string> audio_streams(const std::filesystem::path& file) {
  auto r = run_command({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                        "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::string line;
  for (char c : r.out) {
    if (c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

// The decoded samples (mono, 48 kHz) of audio stream `stream`.
inline std::vector<float> decode_track(const std::filesystem::path& file, int stream) {
  auto r = run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(stream), "-ac",
                        "1", "-ar", "48000", "-f", "f32le", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<float> out(r.out.size() / sizeof(float));
  std::memcpy(out.data(), r.out.data(), out.size() * sizeof(float));
  return out;
}

// Amplitude of the `hz` component (Goertzel over the whole signal, scaled to a sine's peak).
inline double tone_level(const std::vector<float>& samples, double hz) {
  if (samples.empty()) return 0;
  const double w = 2.0 * std::numbers::pi * hz / 48000.0;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

inline double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

inline CaptureAudioTrack output_track(std::optional<std::string> device, float gain = 1.0F) {
  CaptureAudioTrack t;
  t.source = CaptureAudioSource{CaptureAudioSource::Output{std::move(device)}};
  t.id = "desktop";
  t.name = "Desktop";
  t.gain = gain;
  return t;
}

}  // namespace ovist_capture::audio::testing
