// Segment muxing: the splitmuxsink and the naming of each fragment by the segment store.
#include "capture/pipeline/segments.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "capture/pipeline/resize.h"
#include "engine/store.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/io_error.h"
#include "runtime/files/safe_write.h"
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

namespace files = ovist_runtime::files;

// The file calls of the index's store: the recorder's seam for a folder store, else the real ones.
std::shared_ptr<files::FileOps> store_files(const ovist_engine::index::SegmentIndex& index) {
  if (const auto* folder = dynamic_cast<const ovist_engine::store::FolderSegmentStore*>(index.store().get()))
    return folder->shared_ops();
  return std::make_shared<files::PosixFileOps>();
}

// The segment's file, made this user's alone through `ops` before the muxer's file sink opens it
// by name: the sink truncates a file that is there and keeps its mode, where one it made itself
// would get the umask's. A file already there is made private too; a link there is not followed.
// When this fails the sink still makes the file, and says so if it cannot.
void make_private_file(files::FileOps& ops, const std::string& path) {
  constexpr auto mode = files::kFootageFileMode;
  auto fd = ops.create_new(path, mode);
  if (!fd && fd.error().kind == files::IoError::Kind::already_exists) fd = ops.open_read(path);
  if (!fd) {
    OVIST_LOG_WARN(kSegmentsTarget, "cannot make a segment's file", {"path", path}, {"error", fd.error().message});
    return;
  }
  // create_new's mode is narrowed by the umask, never widened.
  if (auto status = ops.status(*fd); !status || status->mode != mode) (void)ops.set_mode(*fd, mode);
  (void)ops.close(*fd);
}

// The muxer's video input keeps the picture size of the file it writes: new caps of another
// size are dropped there (mp4mux would add them to the open file as a second sample entry, and
// give it the last frame of the old size) and reach the muxer again when the next file opens.
GstPadProbeReturn keep_file_size(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* current = gst_pad_get_current_caps(pad);
  if (!current) return GST_PAD_PROBE_OK;
  const auto before = picture_size(current);
  gst_caps_unref(current);
  const auto after = caps_event_size(event);
  return before && after && before != after ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// The state of the probe in front of the muxer's video input.
struct SplitState {
  explicit SplitState(GstElement* muxer) : splitmuxsink(GST_ELEMENT(gst_object_ref(muxer))) {}
  SplitState(const SplitState&) = delete;
  SplitState& operator=(const SplitState&) = delete;
  ~SplitState() { gst_object_unref(splitmuxsink); }
  GstElement* const splitmuxsink;
  std::mutex m;
  std::optional<PictureSize> size;  // of the frames passing now
  bool pending = false;             // new size announced, its first frame not yet seen
};

// New caps of another size: the frame after them (the encoder's first at that size, a keyframe)
// starts the next segment.
GstPadProbeReturn split_at_new_size(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  auto& state = *static_cast<SplitState*>(user);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
    const auto size = caps_event_size(event);
    std::lock_guard lk(state.m);
    if (size && state.size && size != state.size) state.pending = true;
    if (size) state.size = size;
    return GST_PAD_PROBE_OK;
  }
  {
    std::lock_guard lk(state.m);
    if (!state.pending) return GST_PAD_PROBE_OK;
    state.pending = false;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstEvent* segment_event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
  if (!buffer || !segment_event) {
    if (segment_event) gst_event_unref(segment_event);
    return GST_PAD_PROBE_OK;
  }
  const GstSegment* segment = nullptr;
  gst_event_parse_segment(segment_event, &segment);
  GstClockTime at = GST_BUFFER_PTS(buffer);
  if (GST_BUFFER_DTS_IS_VALID(buffer) && (!GST_CLOCK_TIME_IS_VALID(at) || GST_BUFFER_DTS(buffer) < at))
    at = GST_BUFFER_DTS(buffer);
  const GstClockTime running = GST_CLOCK_TIME_IS_VALID(at)
                                   ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, at)
                                   : GST_CLOCK_TIME_NONE;
  gst_event_unref(segment_event);
  if (!GST_CLOCK_TIME_IS_VALID(running)) return GST_PAD_PROBE_OK;
  g_signal_emit_by_name(state.splitmuxsink, "split-at-running-time", guint64(running));
  return GST_PAD_PROBE_OK;
}

// A buffer's time on the pad's running time, none where it has no time or the pad no segment.
GstClockTime running_time(GstPad* pad, GstClockTime at) {
  if (!GST_CLOCK_TIME_IS_VALID(at)) return GST_CLOCK_TIME_NONE;
  GstEvent* segment_event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
  if (!segment_event) return GST_CLOCK_TIME_NONE;
  const GstSegment* segment = nullptr;
  gst_event_parse_segment(segment_event, &segment);
  const GstClockTime running =
      segment && segment->format == GST_FORMAT_TIME ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, at)
                                                    : GST_CLOCK_TIME_NONE;
  gst_event_unref(segment_event);
  return running;
}

using SharedVideoEnd = std::shared_ptr<VideoEnd>;

void drop_video_end(gpointer data) { delete static_cast<SharedVideoEnd*>(data); }
void drop_video_end_closure(gpointer data, GClosure*) { drop_video_end(data); }

// Audio reaching the muxer once the picture has ended: what starts at or past its end is left
// out of the file.
GstPadProbeReturn drop_audio_past_video(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  const auto end = (*static_cast<SharedVideoEnd*>(user))->at();
  if (!end) return GST_PAD_PROBE_OK;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer) return GST_PAD_PROBE_OK;
  const GstClockTime running = running_time(pad, GST_BUFFER_PTS(buffer));
  return GST_CLOCK_TIME_IS_VALID(running) && running >= *end ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

GstPadProbeReturn note_video_end(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  auto& end = **static_cast<SharedVideoEnd*>(user);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) end.ended();
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer) return GST_PAD_PROBE_OK;
  const GstClockTime running = running_time(pad, GST_BUFFER_PTS(buffer));
  if (!GST_CLOCK_TIME_IS_VALID(running)) return GST_PAD_PROBE_OK;
  end.frame(running + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0));
  return GST_PAD_PROBE_OK;
}

void on_muxer_pad(GstElement*, GstPad* pad, gpointer user) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SINK) return;
  if (g_str_has_prefix(GST_PAD_NAME(pad), "video")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, keep_file_size, nullptr, nullptr);
  } else if (g_str_has_prefix(GST_PAD_NAME(pad), "audio")) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, drop_audio_past_video,
                      new SharedVideoEnd(*static_cast<SharedVideoEnd*>(user)), drop_video_end);
  }
}

}  // namespace

void VideoEnd::frame(GstClockTime end) {
  GstClockTime last = last_.load();
  while ((!GST_CLOCK_TIME_IS_VALID(last) || end > last) && !last_.compare_exchange_weak(last, end)) {
  }
}

void VideoEnd::ended() { ended_.store(true); }

std::optional<GstClockTime> VideoEnd::at() const {
  if (!ended_.load()) return std::nullopt;
  const GstClockTime last = last_.load();
  if (!GST_CLOCK_TIME_IS_VALID(last)) return std::nullopt;
  return last;
}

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
                                             const std::shared_ptr<SegmentLocations>& locations,
                                             const std::shared_ptr<VideoEnd>& video_end) {
  auto session = index->session_id();
  auto first = index->next_seq().value;
  if (!segment_path(*index, session, first)) return std::unexpected(CaptureError(StoreNotLocal{}));

  GstElement* mux = gst_element_factory_make("mp4mux", nullptr);
  if (!mux) return std::unexpected(CaptureError(MissingElement{"mp4mux"}));
  g_signal_connect_data(mux, "pad-added", G_CALLBACK(on_muxer_pad), new SharedVideoEnd(video_end),
                        drop_video_end_closure, GConnectFlags(0));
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

void split_at_size_changes(GstElement* splitmuxsink, GstElement* video_tail) {
  GstPad* pad = gst_element_get_static_pad(video_tail, "src");
  if (!pad) return;
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    split_at_new_size, new SplitState(splitmuxsink),
                    [](gpointer p) { delete static_cast<SplitState*>(p); });
  gst_object_unref(pad);
}

void follow_video_end(GstElement* video_tail, const std::shared_ptr<VideoEnd>& video_end) {
  GstPad* pad = gst_element_get_static_pad(video_tail, "src");
  if (!pad) return;
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    note_video_end, new SharedVideoEnd(video_end), drop_video_end);
  gst_object_unref(pad);
}

std::optional<std::string> segment_location(const LocationContext& context, std::uint32_t fragment_id) {
  std::uint32_t seq = context.first_seq + fragment_id;
  auto path = segment_path(*context.index, context.session_id, seq);
  if (!path) return std::nullopt;
  auto dir = std::filesystem::path(*path).parent_path();
  const auto ops = store_files(*context.index);
  if (auto made = files::create_directories(*ops, dir, files::kFootageFolderMode); !made) {
    OVIST_LOG_ERROR(kSegmentsTarget, "creating segment directory", {"dir", dir.string()}, {"error", made.error().message});
  } else {
    make_private_file(*ops, *path);
  }
  context.locations->insert(*path, SegmentSeq{seq});
  return path;
}

}  // namespace ovist_capture::pipeline
