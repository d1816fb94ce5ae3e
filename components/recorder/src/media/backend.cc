// Texts of the media backend interface.
#include "recorder/media/backend.h"

#include <fmt/format.h>

namespace ovist_recorder::media {

std::string debug_form(const JobOutput& output) {
  struct Form {
    std::string operator()(const JobOutputs::File& f) const { return fmt::format("File({})", f.path.string()); }
    std::string operator()(const JobOutputs::Files& f) const { return fmt::format("Files({})", f.paths.size()); }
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
        std::string operator()(const DerivativeOutputs::Thumbnail&) const { return "Thumbnail"; }
        std::string operator()(const DerivativeOutputs::Poster&) const { return "Poster"; }
      };
      return std::visit(Inner{}, d);
    }
  };
  return std::visit(Form{}, output);
}

MediaError not_available(std::string_view what) {
  return MediaError::unavailable(fmt::format("{} is not available", what));
}

}  // namespace ovist_recorder::media
