// The segment muxer at the end of the capture graph: one splitmuxsink that cuts video and every
// audio track into consecutive MP4 files, each named by the session's segment store before the
// muxer opens it. The location map tells the bus thread which segment a closed file is.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/error.h"
#include "engine/index.h"

namespace ovist_capture::pipeline {

using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;

// Location text of an opened segment file -> its sequence number. The muxer's streaming thread
// inserts, the bus thread takes entries out; each holds the lock for one operation.
class SegmentLocations {
 public:
  void insert(const std::string& location, SegmentSeq seq);
  std::optional<SegmentSeq> take(const std::string& location);
  // Everything left, emptying the map (segments opened and never closed).
  std::map<std::string, SegmentSeq> take_all();
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, SegmentSeq> map_;
};

// Where the capture's picture ends: the running time just past its last frame into the muxer,
// known once the video has reached its end of stream (the capture ended: stopped, its surface
// gone or its stream silent). Written by the video's streaming thread, read by the audio's and
// the bus thread.
class VideoEnd {
 public:
  // A frame ending at running time `end` went to the muxer.
  void frame(GstClockTime end);
  // The video's end of stream went to the muxer.
  void ended();
  // The end, once the video has ended after a frame.
  std::optional<GstClockTime> at() const;

 private:
  std::atomic<GstClockTime> last_{GST_CLOCK_TIME_NONE};
  std::atomic<bool> ended_{false};
};

// What the location handler needs; owned by the signal connection.
struct LocationContext {
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  ovist_protocol::SessionId session_id;
  std::uint32_t first_seq = 0;
  std::shared_ptr<SegmentLocations> locations;
};

// The store's path of a segment, none when the store has no local files.
std::optional<std::string> segment_path(const ovist_engine::index::SegmentIndex& index,
                                        const ovist_protocol::SessionId& session, std::uint32_t seq);

// A splitmuxsink over mp4mux cutting every `segment_length`, asking the muxer's encoder for a
// keyframe at each cut and naming each fragment through `segment_location`; its video input
// keeps one picture size a file, and its audio inputs take nothing that starts at or past
// `video_end` once that is known (the audio of a capture ends with its last picture, where it
// would otherwise run on through the seconds a stalled stream takes to be noticed). A floating
// reference; `StoreNotLocal` when the store gives no local path.
CaptureResult<GstElement*> make_splitmuxsink(const std::shared_ptr<ovist_engine::index::SegmentIndex>& index,
                                             MediaTime segment_length,
                                             const std::shared_ptr<SegmentLocations>& locations,
                                             const std::shared_ptr<VideoEnd>& video_end);

// Follows the frames and the end of stream leaving `video_tail` (the element linked to the
// muxer's "video" pad) into `video_end`.
void follow_video_end(GstElement* video_tail, const std::shared_ptr<VideoEnd>& video_end);

// Starts a segment at each change of the picture size: new caps of another size on the src pad
// of `video_tail` (the element linked to the muxer's "video" pad) make the frame after them,
// the encoder's first keyframe at that size, the first of the next segment. The muxer made by
// `make_splitmuxsink` keeps each file at one size meanwhile.
void split_at_size_changes(GstElement* splitmuxsink, GstElement* video_tail);

// The location of fragment `fragment_id` (first seq + id): the store's path, its folder and a
// private empty file there made through the store's file calls, registered in the map. None when
// the store gives no path.
std::optional<std::string> segment_location(const LocationContext& context, std::uint32_t fragment_id);

}  // namespace ovist_capture::pipeline
