// Pacing: running-time stamps on the source's buffers, then videorate.
#include "capture/pipeline/pacing.h"

#include "capture/pipeline/graph_ops.h"

namespace ovist_capture::pipeline {

namespace {

// Replaces the buffer's timestamp with the pipeline's running time, the clock's time less the base
// time. Without a clock, or with a clock reading below the base time, the buffer goes on with the
// stamps it came with.
GstPadProbeReturn stamp(GstPad* pad, GstPadProbeInfo* info, gpointer user_data) {
  auto period = *static_cast<std::uint64_t*>(user_data);
  GstElement* source = gst_pad_get_parent_element(pad);
  if (!source) return GST_PAD_PROBE_OK;
  GstClock* clock = gst_element_get_clock(source);
  if (clock) {
    GstClockTime now = gst_clock_get_time(clock);
    GstClockTime base = gst_element_get_base_time(source);
    gst_object_unref(clock);
    if (now != GST_CLOCK_TIME_NONE && base != GST_CLOCK_TIME_NONE && now >= base) {
      // This takes over the probe's reference and may return a different buffer, so the result has
      // to be stored back in info below; otherwise the pad would push a pointer it no longer owns.
      GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
      GST_BUFFER_PTS(buffer) = now - base;
      GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DURATION(buffer) = period;
      GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
  }
  gst_object_unref(source);
  return GST_PAD_PROBE_OK;
}

}  // namespace

// Zero is refused before the division. The period is cut to whole nanoseconds: 60 fps gives
// 16666666.
CaptureResult<PacingElements> pacing_elements(std::uint32_t fps) {
  if (fps == 0) return std::unexpected(CaptureError(InvalidConfig{"0 fps"}));
  GstElement* videorate = gst_element_factory_make("videorate", nullptr);
  if (!videorate) return std::unexpected(CaptureError(MissingElement{"videorate"}));
  return PacingElements{videorate, 1000000000ull / fps};
}

CaptureResult<void> attach(const PacingElements& pacing, GstElement* pipeline, GstElement* source) {
  GstPad* src = gst_element_get_static_pad(source, "src");
  if (!src) {
    // The new element still has only its floating reference and no bin owns it, so sinking and
    // then dropping that reference frees it.
    gst_object_unref(gst_object_ref_sink(pacing.videorate));
    return std::unexpected(CaptureError(Build{"frame source without src pad"}));
  }
  // The probe gets its own heap copy of the period, freed with the probe, so it does not depend on
  // the lifetime of pacing.
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, stamp, new std::uint64_t(pacing.frame_period_ns),
                    [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
  gst_object_unref(src);
  if (!gst_bin_add(GST_BIN(pipeline), pacing.videorate))
    return std::unexpected(CaptureError(Build{"Failed to add elements"}));
  if (!gst_element_link(source, pacing.videorate))
    return std::unexpected(CaptureError(Build{link_failure_text(source, pacing.videorate)}));
  return {};
}

std::uint64_t pacing_drops(GstElement* videorate) {
  guint64 drops = 0;
  // The property is written through a pointer, so the variable must be 64 bits wide. A null
  // element counts as 0 drops.
  if (videorate) g_object_get(videorate, "drop", &drops, nullptr);
  return drops;
}

}  // namespace ovist_capture::pipeline
