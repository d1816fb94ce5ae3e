#include "events/vision/ocr_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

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

}  // namespace

std::string simplify_text(std::string_view text) {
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

}  // namespace ovist_events::ocr
