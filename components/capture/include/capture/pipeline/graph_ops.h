// Small operations on a capture graph: adding and linking element lists with the framework's
// failure texts, linking a branch to a muxer pad, and the
// end-of-stream injection and the pads still waiting for it at stop. Any thread.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "capture/error.h"

namespace ovist_capture::pipeline {

// "Failed to link elements 'a' and 'b'".
std::string link_failure_text(GstElement* a, GstElement* b);
// "WrongHierarchy", "WasLinked", "WrongDirection", "Noformat", "Nosched", else "Refused".
const char* link_result_name(GstPadLinkReturn result);

// Adds every element (floating references are taken over) and links them in order. On a failed
// add, the elements not yet added are released.
CaptureResult<void> add_and_link(GstElement* pipeline, const std::vector<GstElement*>& elements);

// Links the element's "src" pad to a new pad of the muxer's template ("video", "audio_%u").
CaptureResult<void> link_to_muxer(GstElement* element, GstElement* muxer, const char* template_name);

// Sends end of stream to the peer of every linked src pad of every source element.
void send_eos_from_sources(GstElement* pipeline);

// "element:pad" of every linked sink pad (bins searched, not listed) without end of stream yet.
std::vector<std::string> pads_awaiting_eos(GstElement* pipeline);

}  // namespace ovist_capture::pipeline
