// Lower-casing over ICU.
#include "recorder/games/lower_case.h"

#include <unicode/ustring.h>

#include <vector>

#include "protocol/text/utf8.h"

namespace ovist_recorder::games {

// Lower-cases text by converting it to UTF-16, folding it with ICU and converting it back, and
// returns the UTF-8 input unfolded if a conversion fails.
std::string lower_case(std::string_view text) {
  const std::string in = ovist_protocol::text::lossy_utf8(text);
  if (in.empty()) return in;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n16 = 0;
  // Each ICU step runs twice, first without a buffer to learn the length. That call leaves an
  // overflow status, which must be reset because ICU functions do nothing when handed a failure.
  u_strFromUTF8(nullptr, 0, &n16, in.data(), static_cast<std::int32_t>(in.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> u16(static_cast<std::size_t>(n16) + 1);
  u_strFromUTF8(u16.data(), n16 + 1, &n16, in.data(), static_cast<std::int32_t>(in.size()), &status);
  if (U_FAILURE(status)) return in;
  status = U_ZERO_ERROR;
  const std::int32_t lower_len = u_strToLower(nullptr, 0, u16.data(), n16, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> lower(static_cast<std::size_t>(lower_len) + 1);
  u_strToLower(lower.data(), lower_len + 1, u16.data(), n16, "", &status);
  if (U_FAILURE(status)) return in;
  status = U_ZERO_ERROR;
  std::int32_t n8 = 0;
  u_strToUTF8(nullptr, 0, &n8, lower.data(), lower_len, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(n8) + 1, '\0');
  u_strToUTF8(out.data(), n8 + 1, &n8, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return in;
  // Drops the extra byte that made room for the terminator.
  out.resize(static_cast<std::size_t>(n8));
  return out;
}

}  // namespace ovist_recorder::games
