// Segment muxing: the splitmuxsink and the naming of each fragment by the segment store.
#include "capture/pipeline/segments.h"

#include <filesystem>
#include <system_error>

#include "runtime/log.h"

namespace ovist_capture::pipeline {

namespace {

constexpr const char* kSegmentsTarget = "ovist_capture::pipeline";

gchar* on_format_location(GstElement*, guint fragment_id, GstSample*, gpointer user_data) {
  const auto* context = static_cast<const LocationContext*>(user_data);
  auto location = segment_location(*context, fragment_id);
  return location ? g_strdup(location->c_str()) : nullptr;
}

void free_context(gpointer data, GClosure*) { delete static_cast<LocationContext*>(data); }

}  // namespace

void SegmentLocations::insert(const std::string& location, SegmentSeq seq) {
  std::lock_guard lk(m_);
  map_[location] = seq;
}

std::optional<SegmentSeq> SegmentLocations::take(const std::string& location) {
  std::lock_guard lk(m_);
  auto it = map_.find(location);
  if (it == map_.end()) return std::nullopt;
  auto seq = it->second;
  map_.erase(it);
  return seq;
}

std::map<std::string, SegmentSeq> SegmentLocations::take_all() {
  std::lock_guard lk(m_);
  std::map<std::string, SegmentSeq> out;
  out.swap(map_);
  return out;
}

std::size_t SegmentLocations::size() const {
  std::lock_guard lk(m_);
  return map_.size();
}

std::optional<std::string> segment_path(const ovist_engine::index::SegmentIndex& index,
                                        const ovist_protocol::SessionId& session, std::uint32_t seq) {
  const auto& store = index.store();
  if (!store) return std::nullopt;
  auto path = store->path(ovist_engine::SegmentKey{session, SegmentSeq{seq}});
  if (path.empty()) return std::nullopt;
  return path.string();
}

CaptureResult<GstElement*> make_splitmuxsink(const std::shared_ptr<ovist_engine::index::SegmentIndex>& index,
                                             MediaTime segment_length,
                                             const std::shared_ptr<SegmentLocations>& locations) {
  auto session = index->session_id();
  auto first = index->next_seq().value;
  if (!segment_path(*index, session, first)) return std::unexpected(CaptureError(StoreNotLocal{}));

  GstElement* mux = gst_element_factory_make("mp4mux", nullptr);
  if (!mux) return std::unexpected(CaptureError(MissingElement{"mp4mux"}));
  GstElement* sink = gst_element_factory_make("splitmuxsink", nullptr);
  if (!sink) {
    gst_object_unref(gst_object_ref_sink(mux));
    return std::unexpected(
        CaptureError(Build{"Failed to find element factory with name 'splitmuxsink' for creating element"}));
  }
  g_object_set(sink, "muxer", mux, "max-size-time", static_cast<guint64>(segment_length.value) * 1000u,
               "send-keyframe-requests", TRUE, nullptr);
  auto* context = new LocationContext{index, session, first, locations};
  g_signal_connect_data(sink, "format-location-full", G_CALLBACK(on_format_location), context, free_context,
                        GConnectFlags(0));
  return sink;
}

std::optional<std::string> segment_location(const LocationContext& context, std::uint32_t fragment_id) {
  std::uint32_t seq = context.first_seq + fragment_id;
  auto path = segment_path(*context.index, context.session_id, seq);
  if (!path) return std::nullopt;
  auto dir = std::filesystem::path(*path).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    OVIST_LOG_ERROR(kSegmentsTarget, "creating segment directory", {"dir", dir.string()}, {"error", ec.message()});
  }
  context.locations->insert(*path, SegmentSeq{seq});
  return path;
}

}  // namespace ovist_capture::pipeline
