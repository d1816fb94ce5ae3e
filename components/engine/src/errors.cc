// Texts, causes and diagnostic forms of the engine's transcoding error.
#include "engine/errors.h"

#include "debug_form.h"
#include "overload.h"

namespace ovist_engine::transcode {

namespace {

// Nine decimals keep single nanoseconds even when the unit is seconds. 1.5 becomes "1.500000000"
// and then "1.5".
std::string trim_decimals(double value) {
  auto text = fmt::format("{:.9f}", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  // Zero stripping halts at the point, so the zeros of a whole number survive: 10 goes from
  // "10.000000000" to "10." and then "10".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

// Picks the largest unit in which the value is at least 1: 1,500,000 ns gives "1.5ms" and 999 ns
// gives "999ns". Zero and negative durations fail the three tests and are printed as plain
// nanoseconds.
std::string duration_text(std::chrono::nanoseconds d) {
  const auto ns = d.count();
  if (ns >= 1'000'000'000) return trim_decimals(static_cast<double>(ns) / 1e9) + "s";
  if (ns >= 1'000'000) return trim_decimals(static_cast<double>(ns) / 1e6) + "ms";
  if (ns >= 1'000) return trim_decimals(static_cast<double>(ns) / 1e3) + "µs";
  return fmt::format("{}ns", ns);
}

// Init, Source, Cut and Io name just the step that failed; the reason comes from causes().
// Overload needs a handler for each alternative of the variant, or the visit does not compile.
std::string EngineError::display() const {
  return std::visit(
      Overload{
          [](const Init&) { return std::string("GStreamer is unavailable"); },
          [](const MissingElement& e) { return fmt::format("GStreamer element {} is not installed", e.factory); },
          [](const NoEncoder& e) { return fmt::format("no working {} encoder on this machine", e.codec); },
          [](const Build& e) { return fmt::format("building the pipeline: {}", e.message); },
          [](const Pipeline& e) { return fmt::format("{}: {}", e.element, e.message); },
          [](const Timeout& e) { return fmt::format("pipeline did not finish within {}", duration_text(e.limit)); },
          [](const Source&) { return std::string("reading source media"); },
          [](const Cut&) { return std::string("stream copy"); },
          [](const NoVideo&) { return std::string("source has no video track"); },
          [](const Invalid& e) { return e.message; },
          [](const DoesNotFit& e) {
            // The size is rounded here and left unrounded in debug(): 12.34 reads "12.3 MB" in
            // this text and "size_mb: 12.34" there.
            return fmt::format("{:.1f} MB does not fit {} MB even at the lowest quality", e.size_mb, e.limit_mb);
          },
          [](const Io& e) { return fmt::format("i/o on {}", e.path.string()); },
          [](const Cancelled&) { return std::string("cancelled"); },
          [](const ReadBack& e) { return e.mismatch.display(); },
      },
      value);
}

// Lists the reasons from the outermost to the innermost, without the text that display() already
// gives.
std::vector<std::string> EngineError::causes() const {
  // The inner error's own text goes in front of its causes, the same order that `with` produces.
  auto chain = [](const auto& inner) {
    auto out = inner.causes();
    out.insert(out.begin(), inner.display());
    return out;
  };
  if (const auto* e = std::get_if<Init>(&value)) return {e->source};
  if (const auto* e = std::get_if<Source>(&value)) return chain(e->error);
  if (const auto* e = std::get_if<Cut>(&value)) return chain(e->error);
  if (const auto* e = std::get_if<Io>(&value)) return {e->source.message};
  // ReadBack ends here too, since its display() is already the mismatch's own text. Pipeline's
  // optional debug text appears in debug() alone.
  return {};
}

std::string EngineError::debug() const {
  return std::visit(
      Overload{
          [](const Init& e) { return fmt::format("Init({})", debug::quote_text(e.source)); },
          [](const MissingElement& e) { return fmt::format("MissingElement({})", debug::quote_text(e.factory)); },
          [](const NoEncoder& e) { return fmt::format("NoEncoder({})", debug::quote_text(e.codec)); },
          [](const Build& e) { return fmt::format("Build({})", debug::quote_text(e.message)); },
          [](const Pipeline& e) {
            // Doubled braces are fmt's escape for literal ones. An absent debug text prints as
            // None, a present one as Some(...).
            return fmt::format("Pipeline {{ element: {}, message: {}, debug: {} }}", debug::quote_text(e.element),
                               debug::quote_text(e.message),
                               e.debug ? fmt::format("Some({})", debug::quote_text(*e.debug)) : std::string("None"));
          },
          [](const Timeout& e) { return fmt::format("Timeout({})", duration_text(e.limit)); },
          [](const Source& e) { return fmt::format("Source({})", e.error.debug()); },
          [](const Cut& e) { return fmt::format("Cut({})", e.error.debug()); },
          [](const NoVideo&) { return std::string("NoVideo"); },
          [](const Invalid& e) { return fmt::format("Invalid({})", debug::quote_text(e.message)); },
          [](const DoesNotFit& e) {
            return fmt::format("DoesNotFit {{ size_mb: {}, limit_mb: {} }}", e.size_mb, e.limit_mb);
          },
          [](const Io& e) {
            return fmt::format("Io {{ path: {}, source: {} }}", debug::path(e.path), debug::os(e.source));
          },
          [](const Cancelled&) { return std::string("Cancelled"); },
          [](const ReadBack& e) { return fmt::format("ReadBack({})", e.mismatch.debug()); },
      },
      value);
}

}  // namespace ovist_engine::transcode
