// The level meter of a track chain and the reading of its messages.
#include "capture/levels/level.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "engine/transcode/pipeline.h"

namespace ovist_capture::levels {

namespace {

// Tags one level element per track and turns its bus messages back into one peak and one RMS
// figure. The track number travels in the element's name: level_element writes it behind
// kLevelPrefix and parse_level gets it back through track_of, so both must keep the same form. The
// per-channel lists are copied out of the message by doubles, then peak_level and rms_level fold
// each into a single dB value no lower than kFloorDb. Nothing is kept between calls.
constexpr double kFloorDb = -90.0;
// 50 ms, so about 20 messages a second per track. The guint64 type matters: g_object_set is
// variadic and reads 64 bits for this property.
constexpr guint64 kIntervalNs = 50'000'000;

// "track-level-3" → 3; "+3" is read as 3.
std::optional<std::uint64_t> track_of(std::string_view name) {
  if (!name.starts_with(kLevelPrefix)) return std::nullopt;
  name.remove_prefix(std::string_view(kLevelPrefix).size());
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t track = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), track);
  // A number too large for 64 bits passes the digit check but sets ec, so it gives no track
  // instead of a wrapped one.
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return track;
}

// The doubles of a per-channel list field (a GValueArray as `level` posts it, or a GStreamer
// array or list); none when a value is not a double.
std::optional<std::vector<double>> doubles(const GstStructure* s, const char* field) {
  const GValue* list = gst_structure_get_value(s, field);
  if (list == nullptr) return std::nullopt;
  std::vector<double> out;
  auto take = [&out](const GValue* v) {
    if (v == nullptr || !G_VALUE_HOLDS_DOUBLE(v)) return false;
    out.push_back(g_value_get_double(v));
    return true;
  };
  // GLib marks GValueArray as deprecated; the macros silence that warning just around its uses.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool value_array = G_VALUE_HOLDS(list, g_value_array_get_type());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (value_array) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* array = static_cast<GValueArray*>(g_value_get_boxed(list));
    if (array == nullptr) return std::nullopt;
    for (guint i = 0; i < array->n_values; ++i) {
      if (!take(g_value_array_get_nth(array, i))) return std::nullopt;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  } else if (GST_VALUE_HOLDS_ARRAY(list)) {
    for (guint i = 0; i < gst_value_array_get_size(list); ++i) {
      if (!take(gst_value_array_get_value(list, i))) return std::nullopt;
    }
  } else if (GST_VALUE_HOLDS_LIST(list)) {
    for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
      if (!take(gst_value_list_get_value(list, i))) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace

CaptureResult<GstElement*> level_element(std::uint64_t index) {
  auto made = ovist_engine::transcode::element("level");
  if (!made) return std::unexpected(CaptureError(MissingElement{"level"}));
  GstElement* level = *made;
  const std::string name = std::string(kLevelPrefix) + std::to_string(index);
  gst_object_set_name(GST_OBJECT(level), name.c_str());
  g_object_set(level, "interval", kIntervalNs, "post-messages", TRUE, nullptr);
  return level;
}

float peak_level(const double* peaks, std::size_t count) {
  // Starting at the floor makes it the result when no channel counts: {-12, NaN, -6} gives -6,
  // while {NaN} or an empty list gives -90.
  double best = kFloorDb;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isnan(peaks[i]) && peaks[i] > best) best = peaks[i];
  }
  return static_cast<float>(best);
}

float rms_level(const double* rms, std::size_t count) {
  if (count == 0) return static_cast<float>(kFloorDb);
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    // Channels are averaged as power, not as dB: 0 dB and -90 dB become 1 and 1e-9, whose mean of
    // about 0.5 is -3 dB. NaN counts as 1e-9, the power at the floor, and the max lifts the -inf
    // of digital silence to the floor.
    sum += std::isnan(rms[i]) ? 1e-9 : std::pow(10.0, std::max(rms[i], kFloorDb) / 10.0);
  }
  const double db = 10.0 * std::log10(sum / static_cast<double>(count));
  if (std::isnan(db) || db < kFloorDb) return static_cast<float>(kFloorDb);
  return static_cast<float>(db);
}

std::optional<TrackLevelReading> parse_level(GstMessage* message) {
  if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT) return std::nullopt;
  const GstStructure* s = gst_message_get_structure(message);
  if (s == nullptr || !gst_structure_has_name(s, "level")) return std::nullopt;
  if (GST_MESSAGE_SRC(message) == nullptr) return std::nullopt;
  gchar* name = gst_object_get_name(GST_MESSAGE_SRC(message));
  if (name == nullptr) return std::nullopt;
  const auto track = track_of(name);
  // The name is a copy owned here, so it is freed before the early return below.
  g_free(name);
  if (!track) return std::nullopt;
  const auto peaks = doubles(s, "peak");
  const auto rms = doubles(s, "rms");
  if (!peaks || !rms || peaks->empty() || rms->empty()) return std::nullopt;
  return TrackLevelReading{*track, peak_level(peaks->data(), peaks->size()), rms_level(rms->data(), rms->size())};
}

}  // namespace ovist_capture::levels
