// The pieces both derivative decoders build their pipelines from: a held GLib object reference,
// the elements (any factory, a caps filter, a fakesink that never waits), a buffer's time on the
// file's own timeline, and the settling of GLib's shared pools before a lowered decode. Private to
// frame_decoder.cc and peak_decoder.cc; defined in decode.cc.
#pragma once

#include <gst/gst.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/derivatives/decode.h"

namespace ovist_engine::derivatives::decode {

// Both decoders log under one target.
inline constexpr std::string_view kLog = "ovist_engine::derivatives::decode";

// A pipeline that could not be built, in the transcoder's words.
EngineError build(std::string text);

// A reference to a GLib object, dropped at the end of the scope (none: nothing).
struct ObjectRef {
  gpointer p = nullptr;
  ObjectRef() = default;
  explicit ObjectRef(gpointer o) : p(o) {}
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() {
    if (p) gst_object_unref(p);
  }
};

EngineResult<GstElement*> make(const char* factory);

// A capsfilter of the caps `text` reads as.
EngineResult<GstElement*> caps_for(const std::string& text);

// A fakesink that neither syncs to the clock nor holds a state change for its preroll. Paused, it
// still holds the thread that pushes into it at its first buffer until it plays.
EngineResult<GstElement*> fakesink();

// A buffer's presentation time on the file's own timeline: the demuxer stamps media time and
// maps it through the segment (an edit list moves one from the other).
std::optional<GstClockTime> stream_time(const GstSegment& segment, GstClockTime pts);

// GLib gives every thread of its shared pools the scheduling settings (the nice value among them)
// of the thread that made the process's first shared pool. Making one here, on the caller's
// normal-priority thread, keeps a first one made inside a lowered decode from lowering every
// later framework thread of the process.
void settle_shared_pools();

}  // namespace ovist_engine::derivatives::decode
