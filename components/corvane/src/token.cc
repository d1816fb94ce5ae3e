// Reading a token's expiry from its claims.
#include "corvane/token.h"

#include <limits>

namespace ovist_corvane {
namespace {

using I64 = std::int64_t;

I64 saturating_mul(I64 a, I64 b) {
  I64 out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) != (b < 0) ? std::numeric_limits<I64>::min() : std::numeric_limits<I64>::max();
  return out;
}

I64 saturating_add(I64 a, I64 b) {
  I64 out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b < 0 ? std::numeric_limits<I64>::min() : std::numeric_limits<I64>::max();
  return out;
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<Claims> claims_of(std::string_view access) {
  const auto first = access.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = access.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto claims = json::from_json<Claims>(*bytes);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

CorvaneToken token_from_response(TokenResponse reply, std::int64_t now_ms) {
  CorvaneToken token;
  token.access = std::move(reply.access_token);
  const auto fallback = [&] {
    if (reply.expires_in) return saturating_add(now_ms, saturating_mul(*reply.expires_in, 1000));
    return saturating_add(now_ms, kDefaultLifetimeMs);
  };
  auto claims = claims_of(token.access);
  if (!claims) {
    token.expires_at = fallback();
    return token;
  }
  token.subject = std::move(claims->sub);
  token.expires_at = claims->exp ? saturating_mul(*claims->exp, 1000) : fallback();
  return token;
}

}  // namespace ovist_corvane
