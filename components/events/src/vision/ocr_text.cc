/*
 * Turns recognised text into a plain comparable form and measures how closely part of a line
 * resembles a pattern. normalize reduces text to lower-case words with single spaces between them,
 * the spacing by which best_similarity splits a line. Distances are counted over UTF-32 code
 * points, so a wrong letter costs one edit however many bytes it takes.
 */
#include "events/vision/ocr_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <numeric>

namespace ovist_events::ocr {
namespace {

bool letter_or_digit(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// The full lower-case mapping of one character, as UTF-32.
std::u32string lower(UChar32 c) {
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(out, 8, in, in_len, "", &status);
  if (U_FAILURE(status)) return std::u32string(1, static_cast<char32_t>(c));
  std::u32string result;
  for (int32_t i = 0; i < n;) {
    UChar32 d;
    U16_NEXT(out, i, n, d);
    result.push_back(static_cast<char32_t>(d));
  }
  return result;
}

std::u32string utf32(std::string_view text) {
  std::u32string out;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

}  // namespace

// A separator is only remembered, and written when the next letter or digit arrives, so runs
// collapse and none is left at either end: "--Game  Over!" becomes "game over". Malformed bytes
// turn into U+FFFD, which is no letter or digit, and so split words.
std::string normalize(std::string_view text) {
  std::string out;
  bool pending_space = false;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) c = 0xFFFD;
    for (char32_t d : lower(c)) {
      if (!letter_or_digit(static_cast<UChar32>(d))) {
        pending_space = !out.empty();
        continue;
      }
      if (pending_space) out.push_back(' ');
      pending_space = false;
      char buffer[4];
      int32_t len = 0;
      U8_APPEND_UNSAFE(buffer, len, static_cast<UChar32>(d));
      out.append(buffer, static_cast<std::size_t>(len));
    }
  }
  return out;
}

std::string remove_spaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

// The views point into text, which must outlive them. Empty text gives one empty piece.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = text.find(' ', start);
    if (space == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, space - start));
    start = space + 1;
  }
}

// One minus the edit distance over the longer length: "kitten" and "sitting" are 3 edits apart, so
// 1 - 3/7, about 0.57.
float normalized_levenshtein(std::u32string_view a, std::u32string_view b) {
  const std::size_t longest = std::max(a.size(), b.size());
  if (longest == 0) return 1.0f;
  // One row of the edit-distance table.
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the old value is the diagonal neighbour of the
      // next column.
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return static_cast<float>(1.0 - static_cast<double>(row[b.size()]) / static_cast<double>(longest));
}

// Scores runs of consecutive words, each with and without its spaces, so a lost space costs
// nothing: "gameover" against "game over" is 8/9 spaced but 1 squeezed.
float best_similarity(std::string_view line, std::string_view pattern) {
  const std::u32string p = utf32(pattern);
  if (p.empty()) return 0.0f;
  const std::u32string squeezed_p = utf32(remove_spaces(pattern));
  const std::size_t stop = p.size() * 3 / 2 + 1;
  std::vector<std::u32string> words;
  for (auto word : split_words(line)) words.push_back(utf32(word));
  float best = 0.0f;
  std::u32string window, squeezed;
  for (std::size_t i = 0; i < words.size(); ++i) {
    window.clear();
    squeezed.clear();
    for (std::size_t j = i; j < words.size(); ++j) {
      if (j > i) window.push_back(U' ');
      window += words[j];
      squeezed += words[j];
      // Windows under half the pattern's length are not scored. For a pattern of 9 characters that
      // skips up to 4, and stop is 9 * 3 / 2 + 1 = 14.
      if (2 * window.size() < p.size()) continue;
      best = std::max({best, normalized_levenshtein(window, p), normalized_levenshtein(squeezed, squeezed_p)});
      // Checked after scoring, so a single overlong word is still compared once.
      if (window.size() > stop) break;
    }
  }
  return best;
}

}  // namespace ovist_events::ocr
