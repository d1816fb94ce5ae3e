// The form serializer.
#include "corvane/form.h"

namespace ovist_corvane {
namespace {

void encode_into(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

std::string form_encode(std::span<const FormPair> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode_into(out, name);
    out += '=';
    encode_into(out, value);
  }
  return out;
}

std::string with_query_pair(std::string_view url, FormPair pair) {
  const auto hash = url.find('#');
  const std::string_view before = url.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
  std::string out(before);
  const auto question = before.find('?');
  if (question == std::string_view::npos) out += '?';
  else if (question + 1 < before.size()) out += '&';
  const FormPair one[] = {pair};
  out += form_encode(one);
  out += fragment;
  return out;
}

}  // namespace ovist_corvane
