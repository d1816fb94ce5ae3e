// Base64 by table: three bytes to four characters.
#include "framework/base64.h"

namespace ovist_desktop::framework {

namespace {

// Turns bytes into base64 text and back. Both encoders share this routine and differ in alphabet
// and padding: the URL form uses "-" and "_" and leaves out "=". The decoder reads the standard
// alphabet only, with or without padding.
std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  const auto* d = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest) {
    // One or two bytes remain. For "M" (0x4D) the value is 0x4D0000, giving indexes 19 and 16, so
    // "TQ" and two "=".
    const unsigned v = (d[i] << 16) | (rest == 2 ? d[i + 1] << 8 : 0);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(3 - rest, '=');
  }
  return out;
}

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string base64(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string base64url(std::string_view bytes) { return encode(bytes, kUrl, false); }

// Gives nullopt for any other character, whitespace included; empty text decodes to an empty
// string.
std::optional<std::string> from_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    // Old bits run off the top of the unsigned value, which is harmless because only the lowest
    // ones are read.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "TQ" holds 12 bits: one byte and 4 left over, which is accepted. "T" alone leaves 6.
  if (bits >= 6) return std::nullopt;  // a lone character can't end a group
  return out;
}

}  // namespace ovist_desktop::framework
