// Names of diagnostic forms derived from JSON names.
#include "protocol/json/record.h"

namespace ovist_protocol::json {

// Rewrites camel-case names by ASCII letter case alone: one way puts an underscore before each
// capital except a leading one and lowers it (`userID` becomes `user_i_d`), the other raises just
// the first letter.
std::string snake_case(std::string_view camel) {
  std::string out;
  out.reserve(camel.size() + 4);
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string pascal_case(std::string_view camel) {
  std::string out(camel);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace ovist_protocol::json
