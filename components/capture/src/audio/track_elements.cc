// Element helpers of the track builders.
#include "audio/track_elements.h"

#include <fmt/format.h>

#include <algorithm>

namespace ovist_capture::audio::detail {

// A null name lets GStreamer generate one. The new element has a floating reference, which the
// callers here hand to Pending until a bin takes it.
CaptureResult<GstElement*> build_element(const char* factory, const char* name) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) {
    return std::unexpected(
        error::from_build_text(fmt::format("Failed to find element factory with name '{}' for creating element", factory)));
  }
  return e;
}

CaptureResult<GstElement*> make_element(const char* factory, const char* name) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) return std::unexpected(CaptureError{MissingElement{factory}});
  return e;
}

std::string element_name(GstElement* element) {
  // gst_element_get_name returns a copy, which has to be freed here after it is moved into the
  // string.
  gchar* name = gst_element_get_name(element);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

Pending::~Pending() {
  // These elements were never put in a bin, so dropping this reference destroys them.
  for (GstElement* e : held_) gst_object_unref(e);
}

bool Pending::add_to(GstBin* bin, GstElement* element) {
  if (!gst_bin_add(bin, element)) return false;
  // The bin has taken over the reference, so the element must leave held_ or the destructor would
  // release it a second time.
  std::erase(held_, element);
  return true;
}

CaptureResult<void> add_and_link(GstBin* bin, Pending& pending, std::initializer_list<GstElement*> elements) {
  // All are added before any is linked, since linking needs a common parent. For {a, b, c} the
  // links are then a to b and b to c; a single element is just added.
  for (GstElement* e : elements) {
    if (!pending.add_to(bin, e)) return std::unexpected(error::from_build_text("Failed to add elements"));
  }
  const GstElement* previous = nullptr;
  for (GstElement* e : elements) {
    if (previous) {
      if (auto r = link(const_cast<GstElement*>(previous), e); !r) return r;
    }
    previous = e;
  }
  return {};
}

CaptureResult<void> link(GstElement* from, GstElement* to) {
  if (gst_element_link(from, to)) return {};
  return std::unexpected(error::from_build_text(
      fmt::format("Failed to link elements '{}' and '{}'", element_name(from), element_name(to))));
}

}  // namespace ovist_capture::audio::detail
