// Texts of the media backend interface.
#include "recorder/media/backend.h"

#include <fmt/format.h>

namespace ovist_recorder::media {

// Visits the variant with Form, which has one overload per output kind; a kind without a matching
// overload would not compile, so a new one needs its text here. Results that hold lists are
// shortened to a count: three paths in Files read "Files(3)".
std::string debug_form(const JobOutput& output) {
  struct Form {
    std::string operator()(const JobOutputs::File& f) const { return fmt::format("File({})", f.path.string()); }
    std::string operator()(const JobOutputs::Files& f) const { return fmt::format("Files({})", f.paths.size()); }
    std::string operator()(const JobOutputs::Cut& c) const {
      // Doubled braces are fmt's escape for a literal brace. A cut of a.mp4 from 0 to 2000000 with
      // size 512 reads "Cut { path: a.mp4, range: [0, 2000000], size: 512 }".
      return fmt::format("Cut {{ path: {}, range: [{}, {}], size: {} }}", c.path.string(), c.range.start.value,
                         c.range.end.value, c.size);
    }
    std::string operator()(const JobOutputs::Thumbnail& t) const {
      return fmt::format("Thumbnail {{ path: {} }}", t.path.string());
    }
    std::string operator()(const JobOutputs::Export& e) const {
      return fmt::format("Export {{ path: {}, size: {} }}", e.path.string(), e.size);
    }
    std::string operator()(const JobOutputs::Pieces& p) const { return fmt::format("Pieces({})", p.pieces.size()); }
    // DerivativeOutput is itself a variant, so this overload runs a second visit. The inner text
    // is returned unwrapped, for example "Peaks(2 files)".
    std::string operator()(const DerivativeOutput& d) const {
      struct Inner {
        std::string operator()(const DerivativeOutputs::SegmentFilmstrip& s) const {
          return fmt::format("SegmentFilmstrip(seq {})", s.strip.seq.value);
        }
        std::string operator()(const DerivativeOutputs::ClipFilmstrip& c) const {
          return fmt::format("ClipFilmstrip({})", c.index_path.string());
        }
        std::string operator()(const DerivativeOutputs::Peaks& p) const {
          return fmt::format("Peaks({} files)", p.files.size());
        }
        std::string operator()(const DerivativeOutputs::Thumbnail& t) const {
          return fmt::format("Thumbnail({})", t.path.string());
        }
        std::string operator()(const DerivativeOutputs::Poster&) const { return "Poster"; }
      };
      return std::visit(Inner{}, d);
    }
  };
  return std::visit(Form{}, output);
}

// This and the factories below pair a Kind with a readable text. The prefix is added here, so
// callers pass the bare cause: "no display" becomes "capture failed to start: no display".
MediaError MediaError::capture_start(std::string_view detail) {
  return {Kind::capture_start, fmt::format("capture failed to start: {}", detail)};
}
MediaError MediaError::invalid_input(std::string_view detail) {
  return {Kind::invalid_input, fmt::format("job input is invalid: {}", detail)};
}
MediaError MediaError::io(std::string_view detail) { return {Kind::io, fmt::format("i/o error: {}", detail)}; }
MediaError MediaError::pipeline(std::string_view detail) {
  return {Kind::pipeline, fmt::format("media pipeline error: {}", detail)};
}
MediaError MediaError::session_media(std::string_view detail) {
  return {Kind::session_media, fmt::format("session media: {}", detail)};
}

// Takes the text by value so it can be moved into the problem. The capture task uses it for a lost
// segment, a failed session and a session that did not finish properly.
ovist_protocol::status::Problem capture_lost(std::string detail) {
  return ovist_protocol::status::Problem(ovist_protocol::status::ProblemKinds::CaptureLost{std::move(detail)});
}

MediaError not_available(std::string_view what) {
  return MediaError::unavailable(fmt::format("{} is not available", what));
}

}  // namespace ovist_recorder::media
