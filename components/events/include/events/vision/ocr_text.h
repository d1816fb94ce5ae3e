// Text routines of the loose comparison of recognised lines with a pack's text patterns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovist_events::ocr {

// Lower case, letters and digits kept, every run of other characters one space, none at the ends.
std::string simplify_text(std::string_view text);
// Only U+0020 counts as a space.
std::string remove_spaces(std::string_view text);
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace ovist_events::ocr
