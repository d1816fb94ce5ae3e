// The Corvane sign-in token: the access token as the token endpoint gave it, when it expires
// and whose it is, read from the token's own claims (the signature is not checked: the claims
// only tell the expiry). Kept inside the stored link; the access token is a credential and
// never shown in a diagnostic form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_corvane {

namespace json = ovist_protocol::json;

struct CorvaneToken {
  std::string access;
  // Unix milliseconds.
  std::int64_t expires_at = 0;
  std::optional<std::string> subject;

  static constexpr std::string_view kJsonName = "CorvaneToken";
  static constexpr auto fields() {
    return json::fields(json::field("access", &CorvaneToken::access), json::field("expiresAt", &CorvaneToken::expires_at),
                        json::field("subject", &CorvaneToken::subject));
  }
  bool operator==(const CorvaneToken&) const = default;
};

// The token endpoint's reply.
struct TokenResponse {
  std::string access_token;
  std::optional<std::int64_t> expires_in;  // seconds

  static constexpr std::string_view kJsonName = "TokenResponse";
  static constexpr auto fields() {
    return json::fields(json::field("access_token", &TokenResponse::access_token),
                        json::field("expires_in", &TokenResponse::expires_in));
  }
  bool operator==(const TokenResponse&) const = default;
};

// The claims of a JSON Web Token that the client reads.
struct Claims {
  std::optional<std::int64_t> exp;  // Unix seconds
  std::optional<std::string> sub;

  static constexpr std::string_view kJsonName = "Claims";
  static constexpr auto fields() { return json::fields(json::field("exp", &Claims::exp), json::field("sub", &Claims::sub)); }
  bool operator==(const Claims&) const = default;
};

// Without a readable expiry a token lasts this long.
inline constexpr std::int64_t kDefaultLifetimeMs = 86'400'000;

// Base64url of RFC 4648 section 5 without padding; none for a byte outside the alphabet, a
// length that leaves one character over, or leftover bits that are not zero.
std::optional<std::string> base64url_decode(std::string_view text);

// The token of a reply read at `now_ms`: `exp` × 1000 from the claims when the payload (the part
// between the first and the second ".", trailing "=" removed) reads as claims with `exp`, else
// now + `expires_in` × 1000, else now + 24 hours; the subject is the claims' `sub`. Sums and
// products saturate at the ends of the 64-bit range.
CorvaneToken token_from_response(TokenResponse reply, std::int64_t now_ms);

}  // namespace ovist_corvane

namespace ovist_protocol::json {

// The access token stays out of log lines and diagnostics.
template <>
struct Diagnostic<ovist_corvane::CorvaneToken> {
  static void debug(std::string& out, const ovist_corvane::CorvaneToken& v);
};

extern template struct RecordCodec<ovist_corvane::CorvaneToken>;
extern template struct RecordCodec<ovist_corvane::TokenResponse>;
extern template struct RecordCodec<ovist_corvane::Claims>;

}  // namespace ovist_protocol::json
