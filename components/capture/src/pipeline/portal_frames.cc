// The screen cast's frames: a probe on pipewiresrc's source pad copies each frame and checks its
// size against the caps.
#include "capture/pipeline/portal_frames.h"

#include <gst/video/video.h>

#include <memory>

#include "runtime/log.h"

namespace ovist_capture::pipeline {

namespace {

constexpr const char* kTarget = "ovist_capture::pipeline";

// The bytes one frame should have under these caps; none when they are missing or do not describe
// raw video, which turns the size check off.
std::optional<std::size_t> frame_bytes(GstCaps* caps) {
  GstVideoInfo info;
  if (!caps || !gst_video_info_from_caps(&info, caps)) return std::nullopt;
  return GST_VIDEO_INFO_SIZE(&info);
}

GstPadProbeReturn on_source(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  auto& check = *static_cast<FrameSizeCheck*>(user);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      // Caps travel ahead of the frames they describe, so the expected size is in place before the
      // first such frame is checked.
      check.caps(frame_bytes(caps));
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* shared = GST_PAD_PROBE_INFO_BUFFER(info);
  switch (check.frame(gst_buffer_get_size(shared), FrameSizeCheck::Clock::now())) {
    case FrameSizeCheck::Verdict::pass:
      break;
    case FrameSizeCheck::Verdict::drop_and_renegotiate:
      OVIST_LOG_INFO(kTarget, "the screen cast's frames changed size; negotiating the stream again",
                     {"bytes", gst_buffer_get_size(shared)});
      // The source negotiates before its next frame.
      gst_pad_mark_reconfigure(pad);
      return GST_PAD_PROBE_DROP;
    case FrameSizeCheck::Verdict::drop:
      return GST_PAD_PROBE_DROP;
  }
  // Downstream gets memory of its own, so a queue or encoder holding frames does not keep the
  // source's buffers from being used again.
  GstBuffer* own = gst_buffer_copy_deep(shared);
  if (!own) return GST_PAD_PROBE_DROP;
  // The probe gives up the reference to the source's buffer and hands on the copy's in its place.
  // On a drop the buffer is left in info, and GStreamer releases it.
  gst_buffer_unref(shared);
  GST_PAD_PROBE_INFO_DATA(info) = own;
  return GST_PAD_PROBE_OK;
}

}  // namespace

// New caps start the check afresh: a size asked about or accepted under the old caps no longer
// counts.
void FrameSizeCheck::caps(std::optional<std::size_t> expected) {
  expected_ = expected;
  asked_for_.reset();
  taken_as_is_.reset();
}

FrameSizeCheck::Verdict FrameSizeCheck::frame(std::size_t size, Clock::time_point now) {
  if (!expected_ || size == *expected_ || taken_as_is_ == size) return Verdict::pass;
  // Each change to another wrong size asks again and restarts the wait. With 8294400 bytes
  // expected, a first frame of 3686400 is dropped with a renegotiation, and later ones of that
  // size are just dropped until kSettleLimit has passed.
  if (!asked_for_ || *asked_for_ != size) {
    asked_for_ = size;
    asked_at_ = now;
    return Verdict::drop_and_renegotiate;
  }
  if (now - asked_at_ < kSettleLimit) return Verdict::drop;
  // Negotiating brought no new caps in time, so frames of this size now pass until the caps
  // change, rather than being dropped for good.
  taken_as_is_ = size;
  asked_for_.reset();
  return Verdict::pass;
}

void follow_portal_frames(GstElement* source) {
  GstPad* pad = gst_element_get_static_pad(source, "src");
  if (!pad) return;
  // The probe owns the check and deletes it when it is removed. Both types are needed: caps events
  // set the size, buffers are measured against it.
  gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), on_source,
                    new FrameSizeCheck, [](gpointer p) { delete static_cast<FrameSizeCheck*>(p); });
  gst_object_unref(pad);
}

}  // namespace ovist_capture::pipeline
