// Element helpers shared by the track chain and stream branch builders: creation with the two
// failure kinds, adding and linking with the framework's texts, and release of elements that
// never reached a bin.
#pragma once

#include <gst/gst.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "capture/error.h"

namespace ovist_capture::audio::detail {

// Made through the element builder: `Build` with the framework's text when it cannot be.
CaptureResult<GstElement*> build_element(const char* factory, const char* name);
// Made plainly: `MissingElement` with the factory name when it cannot be.
CaptureResult<GstElement*> make_element(const char* factory, const char* name);

std::string element_name(GstElement* element);

// Elements made but not yet in a bin; the ones never added are released when it goes.
class Pending {
 public:
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending();
  void hold(GstElement* element) { held_.push_back(element); }
  // Adds a held element to `bin`, which then owns it.
  bool add_to(GstBin* bin, GstElement* element);

 private:
  std::vector<GstElement*> held_;
};

// Adds the elements to `bin` and links them in order.
CaptureResult<void> add_and_link(GstBin* bin, Pending& pending, std::initializer_list<GstElement*> elements);
CaptureResult<void> link(GstElement* from, GstElement* to);

}  // namespace ovist_capture::audio::detail
