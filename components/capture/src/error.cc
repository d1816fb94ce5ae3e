// Texts and diagnostic forms of the capture error.
#include "capture/error.h"

#include <fmt/format.h>

namespace ovist_capture {

namespace {

// Gives the capture error its text forms and maps engine errors into it. display() is the sentence
// for the outermost error, causes() lists what lies beneath it, and error_chain_text joins the
// two; debug() names the variant and its fields. Both visits use a set of lambdas, one per
// alternative, so a new alternative has to be handled in display() and debug() before the code
// compiles.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Escapes only quotes and backslashes: a"b becomes "a\"b". Line breaks and other control
// characters pass through as they are.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Seal gives only the step that failed, and its reason has to come from causes(). The `debug`
// field of Pipeline is likewise left out here and appears only in debug().
std::string CaptureError::display() const {
  return std::visit(
      Overload{
          [](const UnsupportedPlatform&) { return std::string("capture is only supported on Windows"); },
          [](const Init& e) { return fmt::format("GStreamer is unavailable: {}", e.text); },
          [](const MissingElement& e) { return fmt::format("GStreamer element {} is not installed", e.factory); },
          [](const NoEncoder&) { return std::string("no working video encoder"); },
          [](const MonitorNotFound& e) { return fmt::format("monitor {} is not connected", e.name); },
          [](const WindowNotFound& e) { return fmt::format("window {} no longer exists", e.handle); },
          [](const StoreNotLocal&) { return std::string("the segment store is not on the local filesystem"); },
          [](const InvalidConfig& e) { return fmt::format("invalid capture configuration: {}", e.text); },
          [](const Build& e) { return fmt::format("building the capture pipeline: {}", e.text); },
          [](const ProcessAudio& e) { return fmt::format("capturing process audio: {}", e.text); },
          [](const Pipeline& e) { return fmt::format("{}: {}", e.element, e.message); },
          [](const Seal&) { return std::string("sealing a segment"); },
          [](const Ended&) { return std::string("the capture session already ended"); },
      },
      value);
}

std::vector<std::string> CaptureError::causes() const {
  if (const auto* e = std::get_if<Seal>(&value)) {
    auto out = e->source.causes();
    // The source's own text goes in front of its causes, so the list runs from the outermost cause
    // to the innermost.
    out.insert(out.begin(), e->source.display());
    return out;
  }
  // The other variants already carry their text inside display(); listing it here as well would
  // print it twice in error_chain_text.
  return {};
}

std::string CaptureError::debug() const {
  return std::visit(
      Overload{
          [](const UnsupportedPlatform&) { return std::string("UnsupportedPlatform"); },
          [](const Init& e) { return fmt::format("Init({})", quoted(e.text)); },
          [](const MissingElement& e) { return fmt::format("MissingElement({})", quoted(e.factory)); },
          [](const NoEncoder&) { return std::string("NoEncoder"); },
          [](const MonitorNotFound& e) { return fmt::format("MonitorNotFound({})", quoted(e.name)); },
          [](const WindowNotFound& e) { return fmt::format("WindowNotFound({})", quoted(e.handle)); },
          [](const StoreNotLocal&) { return std::string("StoreNotLocal"); },
          [](const InvalidConfig& e) { return fmt::format("InvalidConfig({})", quoted(e.text)); },
          [](const Build& e) { return fmt::format("Build({})", quoted(e.text)); },
          [](const ProcessAudio& e) { return fmt::format("ProcessAudio({})", quoted(e.text)); },
          [](const Pipeline& e) {
            // Doubled braces are fmt's escape for literal ones. A debug text of x reads Some("x"),
            // an absent one None.
            return fmt::format("Pipeline {{ element: {}, message: {}, debug: {} }}", quoted(e.element),
                               quoted(e.message), e.debug ? fmt::format("Some({})", quoted(*e.debug)) : "None");
          },
          [](const Seal& e) { return fmt::format("Seal({})", e.source.debug()); },
          [](const Ended&) { return std::string("Ended"); },
      },
      value);
}

namespace error {

CaptureError from_build_text(std::string text) { return Build{std::move(text)}; }

CaptureError from_engine(const ovist_engine::transcode::EngineError& error) {
  namespace t = ovist_engine::transcode;
  // Init and MissingElement keep their own variants, so callers can still tell a framework that
  // didn't start or an absent plugin from other failures. The rest become Build with only the
  // display text, and causes beneath it are not carried over.
  if (const auto* e = std::get_if<t::Init>(&error.value)) return Init{e->source};
  if (const auto* e = std::get_if<t::MissingElement>(&error.value)) return MissingElement{e->factory};
  return Build{error.display()};
}

}  // namespace error

// A Seal whose source displays "disk full" gives "sealing a segment: disk full"; without causes
// the result equals display().
std::string error_chain_text(const CaptureError& error) {
  std::string out = error.display();
  for (const auto& c : error.causes()) {
    out += ": ";
    out += c;
  }
  return out;
}

}  // namespace ovist_capture
