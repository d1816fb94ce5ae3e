// Texts, causes and diagnostic forms of the derivative errors.
#include "engine/derivatives/errors.h"

#include "../debug_form.h"
#include "../error_causes.h"
#include "../overload.h"

namespace ovist_engine::derivatives {

// The visitor has no catch-all, so a new alternative does not compile until it gets a text here.
// The JPEG encoder's own message is left out and comes from causes().
std::string ImageError::display() const {
  return std::visit(Overload{
                        [](const Size& e) {
                          // An RGB pixel takes three bytes, so a 2x2 picture needs 12; with 10
                          // this reads "10 bytes do not hold a 2x2 RGB image".
                          return fmt::format("{} bytes do not hold a {}x{} RGB image", e.len, e.width, e.height);
                        },
                        [](const TooLarge& e) { return fmt::format("{}x{} is too large for JPEG", e.width, e.height); },
                        [](const Jpeg&) { return std::string("encoding JPEG"); },
                    },
                    value);
}
// Only Jpeg wraps a message from elsewhere. The other alternatives are told in full by display(),
// so their list is empty.
std::vector<std::string> ImageError::causes() const {
  if (const auto* j = std::get_if<Jpeg>(&value)) return {j->source};
  return {};
}
std::string ImageError::debug() const {
  return std::visit(Overload{
                        [](const Size& e) {
                          // Doubled braces are fmt's escape for single ones, giving "Size { len:
                          // 10, width: 2, height: 2 }".
                          return fmt::format("Size {{ len: {}, width: {}, height: {} }}", e.len, e.width, e.height);
                        },
                        [](const TooLarge& e) {
                          return fmt::format("TooLarge {{ width: {}, height: {} }}", e.width, e.height);
                        },
                        [](const Jpeg& e) { return fmt::format("Jpeg({})", debug::quote_text(e.source)); },
                    },
                    value);
}

// One line for each case. Io names only the path here; what the system said about it follows from
// causes().
std::string PeaksError::display() const {
  return std::visit(Overload{
                        [](const Version&) { return std::string("not a version 2 waveform file"); },
                        [](const Truncated&) { return std::string("waveform file is truncated"); },
                        [](const Mismatch& e) {
                          // Both sides are ready-made texts and go in unquoted, since they read as
                          // part of the sentence; debug() quotes them.
                          return fmt::format("waveform file has {}, the new peaks {}", e.found, e.expected);
                        },
                        [](const Io& e) { return fmt::format("i/o on {}", e.path.string()); },
                    },
                    value);
}
// Uses get_if instead of a visitor, so a new alternative that wraps another error compiles without
// a change here and reports no cause until one is added.
std::vector<std::string> PeaksError::causes() const {
  if (const auto* e = std::get_if<Io>(&value)) return {e->source.message};
  return {};
}
std::string PeaksError::debug() const {
  return std::visit(Overload{
                        [](const Version&) { return std::string("Version"); },
                        [](const Truncated&) { return std::string("Truncated"); },
                        [](const Mismatch& e) {
                          // Quoting shows where each text ends, even when one holds a comma or a
                          // brace of its own.
                          return fmt::format("Mismatch {{ found: {}, expected: {} }}", debug::quote_text(e.found),
                                             debug::quote_text(e.expected));
                        },
                        [](const Io& e) {
                          // Unlike display(), this form carries the path and the system's message
                          // together, so it is complete without causes().
                          return fmt::format("Io {{ path: {}, source: {} }}", debug::path(e.path), debug::os(e.source));
                        },
                    },
                    value);
}

// Source, Store and Decode name only the step that failed and leave the wrapped error to causes().
// Image and Peaks add no words of their own: the wrapped error's text stands as this error's text.
std::string DerivativeError::display() const {
  return std::visit(
      Overload{
          [](const Unsupported& e) { return fmt::format("{} is not supported here", e.what); },
          [](const InvalidSpec& e) { return fmt::format("invalid derivative spec: {}", e.reason); },
          [](const SessionNotFound& e) {
            // The bare id is used here; the SessionId(...) wrapper belongs to the debug form.
            return fmt::format("session {} is not available here", e.session.to_string());
          },
          [](const SegmentGone& e) {
            // The sequence number goes through its debug form, so number 7 reads "segment
            // SegmentSeq(7) of session ...", with the session's id bare.
            return fmt::format("segment {} of session {} is no longer available", debug::seq(e.seq),
                               e.session_id.to_string());
          },
          [](const Source&) { return std::string("reading source media"); },
          [](const Store&) { return std::string("reading the segment"); },
          [](const Decode&) { return std::string("decoding"); },
          [](const Image& e) { return e.error.display(); },
          [](const Peaks& e) { return e.error.display(); },
          [](const Io& e) { return fmt::format("i/o on {}", e.path.string()); },
          [](const Cancelled&) { return std::string("cancelled"); },
      },
      value);
}

// Has to stay in step with display(). Source, Store and Decode pass the whole wrapped error to
// with(), because display() does not show it. Image and Peaks list only the wrapped error's
// causes, because display() already gave its text and it would appear twice. The catch-all at the
// end means that a new alternative compiles with an empty list, so one that wraps an error needs
// its own line above it.
std::vector<std::string> DerivativeError::causes() const {
  return std::visit(Overload{
                        [](const Source& e) { return with(e.error); },
                        [](const Store& e) { return with(e.error); },
                        [](const Decode& e) { return with(e.error); },
                        [](const Image& e) { return e.error.causes(); },
                        [](const Peaks& e) { return e.error.causes(); },
                        [](const Io& e) { return std::vector<std::string>{e.source.message}; },
                        [](const auto&) { return std::vector<std::string>{}; },
                    },
                    value);
}

// Wrapped errors nest by their own debug(), so an Image holding a Size reads "Image(Size { len:
// 10, width: 2, height: 2 })". There is no catch-all, so each new alternative needs its form here.
std::string DerivativeError::debug() const {
  return std::visit(
      Overload{
          [](const Unsupported& e) { return fmt::format("Unsupported({})", debug::quote_text(e.what)); },
          [](const InvalidSpec& e) { return fmt::format("InvalidSpec({})", debug::quote_text(e.reason)); },
          [](const SessionNotFound& e) { return fmt::format("SessionNotFound({})", debug::session(e.session)); },
          [](const SegmentGone& e) {
            return fmt::format("SegmentGone {{ session_id: {}, seq: {} }}", debug::session(e.session_id),
                               debug::seq(e.seq));
          },
          [](const Source& e) { return fmt::format("Source({})", e.error.debug()); },
          [](const Store& e) { return fmt::format("Store({})", e.error.debug()); },
          [](const Decode& e) { return fmt::format("Decode({})", e.error.debug()); },
          [](const Image& e) { return fmt::format("Image({})", e.error.debug()); },
          [](const Peaks& e) { return fmt::format("Peaks({})", e.error.debug()); },
          [](const Io& e) {
            // The same shape as the Io of PeaksError; one that came through the peaks is told
            // apart by the "Peaks(...)" around it.
            return fmt::format("Io {{ path: {}, source: {} }}", debug::path(e.path), debug::os(e.source));
          },
          [](const Cancelled&) { return std::string("Cancelled"); },
      },
      value);
}

}  // namespace ovist_engine::derivatives
