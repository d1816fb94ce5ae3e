// Text routines of the loose comparison of recognised lines with a pack's text patterns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovist_events::ocr {

// The comparison form of a text: lower case, letters and digits kept, every run of other
// characters one space, none at the ends. Pack patterns are stored in this form.
std::string normalize(std::string_view text);
// Only U+0020 counts as a space.
std::string remove_spaces(std::string_view text);
std::vector<std::string_view> split_words(std::string_view text);

// 1 − edit distance ÷ the longer length, counted in characters; 1 for two empty texts.
float normalized_levenshtein(std::u32string_view a, std::u32string_view b);

// How well a recognised line (in comparison form) says a pattern (in comparison form), 0..1:
// the best of the word windows around the pattern's length, each compared as is and without
// spaces. An empty pattern scores 0.
float best_similarity(std::string_view line, std::string_view pattern);

}  // namespace ovist_events::ocr
