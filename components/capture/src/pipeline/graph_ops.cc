// Element lists, muxer pads, end of stream and its stragglers.
#include "capture/pipeline/graph_ops.h"

#include <fmt/format.h>

namespace ovist_capture::pipeline {

namespace {

// Adds, links and describes elements for a pipeline, and walks it when a stream is to end.
// Failures come back as Build errors that name the elements or the muxer pad template involved.
// For the end of stream, send_eos_from_sources starts the event on its way and pads_awaiting_eos
// then tells which linked inputs it has not reached. Both walks go through for_each_item, and
// nothing is stored between calls.
std::string name_of(GstElement* e) {
  gchar* n = gst_element_get_name(e);
  std::string out = n ? n : "";
  g_free(n);
  return out;
}

// Takes over the iterator and frees it. The pointer given to f is borrowed: its reference goes
// with the reset after the call, so f must take its own to keep the object.
template <class F>
void for_each_item(GstIterator* it, F&& f) {
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        f(g_value_get_object(&item));
        g_value_reset(&item);
        break;
      // The container changed during the walk. The iterator restarts from the beginning, so f can
      // be called again for items it has already seen.
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      // Both the normal end and an iterator error stop the walk quietly.
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void collect_waiting(GstBin* bin, std::vector<std::string>& out) {
  for_each_item(gst_bin_iterate_elements(bin), [&](gpointer object) {
    auto* element = GST_ELEMENT(object);
    // Bins are entered rather than listed, so entries name only the plain elements inside.
    if (GST_IS_BIN(element)) {
      collect_waiting(GST_BIN(element), out);
      return;
    }
    for_each_item(gst_element_iterate_sink_pads(element), [&](gpointer p) {
      auto* pad = GST_PAD(p);
      // An unlinked pad gets no end of stream from upstream, so waiting for it would never finish.
      if (!gst_pad_is_linked(pad)) return;
      if (GST_PAD_IS_EOS(pad)) return;
      gchar* pad_name = gst_pad_get_name(pad);
      out.push_back(fmt::format("{}:{}", name_of(element), pad_name ? pad_name : ""));
      g_free(pad_name);
    });
  });
}

}  // namespace

std::string link_failure_text(GstElement* a, GstElement* b) {
  return fmt::format("Failed to link elements '{}' and '{}'", name_of(a), name_of(b));
}

const char* link_result_name(GstPadLinkReturn result) {
  switch (result) {
    case GST_PAD_LINK_WRONG_HIERARCHY:
      return "WrongHierarchy";
    case GST_PAD_LINK_WAS_LINKED:
      return "WasLinked";
    case GST_PAD_LINK_WRONG_DIRECTION:
      return "WrongDirection";
    case GST_PAD_LINK_NOFORMAT:
      return "Noformat";
    case GST_PAD_LINK_NOSCHED:
      return "Nosched";
    default:
      return "Refused";
  }
}

// All elements are added before any is linked, because linking needs a common parent. Empty and
// one-element lists are fine, as the link loop starts at 1.
CaptureResult<void> add_and_link(GstElement* pipeline, const std::vector<GstElement*>& elements) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!gst_bin_add(GST_BIN(pipeline), elements[i])) {
      // If element 2 of 5 is refused, elements 2 to 4 are freed here, while 0 and 1 stay with the
      // pipeline.
      for (std::size_t j = i; j < elements.size(); ++j) {
        if (!GST_OBJECT_PARENT(elements[j])) gst_object_unref(gst_object_ref_sink(elements[j]));
      }
      return std::unexpected(CaptureError(Build{"Failed to add elements"}));
    }
  }
  for (std::size_t i = 1; i < elements.size(); ++i) {
    if (!gst_element_link(elements[i - 1], elements[i]))
      return std::unexpected(CaptureError(Build{link_failure_text(elements[i - 1], elements[i])}));
  }
  return {};
}

CaptureResult<void> link_to_muxer(GstElement* element, GstElement* muxer, const char* template_name) {
  GstPad* sink = gst_element_request_pad_simple(muxer, template_name);
  if (!sink) return std::unexpected(CaptureError(Build{fmt::format("splitmuxsink refused a {} pad", template_name)}));
  GstPad* src = gst_element_get_static_pad(element, "src");
  if (!src) {
    // The requested pad goes back to the muxer before our reference to it is dropped.
    gst_element_release_request_pad(muxer, sink);
    gst_object_unref(sink);
    return std::unexpected(CaptureError(Build{"element without src pad"}));
  }
  GstPadLinkReturn result = gst_pad_link(src, sink);
  gst_object_unref(src);
  gst_object_unref(sink);
  if (GST_PAD_LINK_FAILED(result))
    return std::unexpected(
        CaptureError(Build{fmt::format("linking {}: {}", template_name, link_result_name(result))}));
  return {};
}

void send_eos_from_sources(GstElement* pipeline) {
  for_each_item(gst_bin_iterate_sources(GST_BIN(pipeline)), [](gpointer object) {
    for_each_item(gst_element_iterate_src_pads(GST_ELEMENT(object)), [](gpointer p) {
      GstPad* peer = gst_pad_get_peer(GST_PAD(p));
      if (!peer) return;
      // Sent to the pad after the source, so the event enters the stream without passing through
      // the source itself. The call takes ownership of the event, leaving only the peer to unref.
      gst_pad_send_event(peer, gst_event_new_eos());
      gst_object_unref(peer);
    });
  });
}

// An empty result means every linked input of the plain elements has seen the end of stream.
std::vector<std::string> pads_awaiting_eos(GstElement* pipeline) {
  std::vector<std::string> out;
  collect_waiting(GST_BIN(pipeline), out);
  return out;
}

}  // namespace ovist_capture::pipeline
