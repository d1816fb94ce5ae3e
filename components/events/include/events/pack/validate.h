// Validation of pack files: the building blocks shared by every check, the checks of pack.toml
// and of games.toml entries, and those of the vision section. No check stops at a problem: each
// appends to the caller's list and leaves a usable value behind.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/url/url.hpp>

#include "events/pack/pack.h"
#include "events/pack/problem.h"

namespace ovist_events::templates {
// The capture names one emit template uses, in field order, repeats included.
std::vector<std::string> placeholders(const pack::EventTemplate& t);
}  // namespace ovist_events::templates

namespace ovist_events::pack::load {

using GroupSet = std::set<std::string>;

// Lower-case ASCII letters, digits and single inner dashes; not empty.
bool is_valid_id(std::string_view id);
void check_ids(Problems& problems, std::string_view list_path, std::span<const std::string_view> ids);
std::optional<Regex> compile_regex(Problems& problems, std::string_view path, std::string_view pattern);
// The placeholder URL when the text is refused.
boost::urls::url validate_url(Problems& problems, std::string_view path, std::string_view text);
boost::urls::url placeholder_url();
void check_emit_groups(Problems& problems, std::string_view rule_path, std::span<const EventTemplate> emit,
                       std::span<const GroupSet> groups);

// `catalog_pixels_left`: see TemplateFiles.
Pack validate_pack(RawPack raw, const std::filesystem::path& dir, Problems& problems,
                   std::uint64_t catalog_pixels_left = kCatalogTemplatePixels);
Detection validate_detection(RawDetection raw, std::string_view prefix, Problems& problems);
LogSource validate_log_source(RawLogSource raw, std::size_t index, Problems& problems);
std::optional<LogRule> validate_log_rule(RawLogRule raw, std::string_view source_path, std::size_t index,
                                         Problems& problems);
AutoClip validate_auto_clip(RawAutoClip raw, std::size_t index, Problems& problems);
const std::vector<RawNameRule>& validate_name_rules(std::string_view list_path, const std::vector<RawNameRule>& rules,
                                                    Problems& problems);
struct ValidatedKnownGame {
  std::string id;
  std::string name;
  Detection detection;
};
ValidatedKnownGame validate_known_game(RawKnownGame raw, std::size_t index, Problems& problems);

// The vision section.
// Whether the size fits kLargestScreen either way up.
bool fits_largest_screen(RawSize size);
Region validate_region(RawRegion raw, std::size_t index, Problems& problems);
// The template files of one pack as its templates load: each file (whatever its names) decoded and
// prepared once, however many templates name it, and refused from its header when it is larger than
// the reference resolution it is matched at or would take the pack's or the catalog's decoded
// pixels past their budget.
class TemplateFiles {
 public:
  // `catalog_pixels_left`: what the packs loaded before this one leave of the catalog's budget.
  TemplateFiles(RawSize reference, std::uint64_t catalog_pixels_left)
      : reference_(reference), catalog_left_(catalog_pixels_left) {}

  struct Decoded {
    std::expected<std::shared_ptr<const vision::templates::LoadedTemplate>, std::string> pixels;  // or the load error
    std::optional<std::string> refusal;  // the preparation's, at scale 1
  };
  // The file open as `file`, known by its device and inode, decoded the first time it is asked for.
  const Decoded& decode(std::FILE* file, std::uint64_t device, std::uint64_t inode);

 private:
  RawSize reference_;
  std::uint64_t catalog_left_;
  std::uint64_t decoded_pixels_ = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Decoded> files_;
};

// Only files inside the pack directory are opened.
std::optional<TemplateImage> load_template(RawTemplate raw, std::size_t index, const std::filesystem::path& dir,
                                           TemplateFiles& files, Problems& problems);
std::optional<VisionRule> validate_vision_rule(RawVisionRule raw, std::size_t index, std::span<const Region> regions,
                                               std::span<const TemplateImage> templates,
                                               const std::set<std::string>& emitted_scenes, RawSize reference,
                                               Problems& problems);
std::optional<Detector> validate_detector(RawDetector raw, std::string_view rule_path,
                                          std::span<const EventTemplate> emit,
                                          std::span<const TemplateImage> templates, Problems& problems);
struct OcrPatterns {
  std::vector<OcrPattern> patterns;
  std::vector<GroupSet> groups;
};
OcrPatterns validate_ocr_patterns(std::vector<RawOcrPattern> raw, std::string_view detector_path,
                                  Problems& problems);
// The decoded pixels the templates hold, each file once.
std::uint64_t template_pixels(const VisionSettings& vision);
void check_template_fits(Problems& problems, std::string_view rule_path, const Region& region,
                         const TemplateImage& image, RawSize reference);

}  // namespace ovist_events::pack::load

namespace ovist_events::vision {
// The scene names that the rules' `scene` emit templates give.
std::set<std::string> emitted_scenes(std::span<const pack::RawVisionRule> rules);
}  // namespace ovist_events::vision
