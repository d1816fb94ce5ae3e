// The token's expiry and subject from its claims, and the strict base64url reading behind them.
#include <gtest/gtest.h>

#include <limits>

#include "corvane/token.h"

namespace ovist_corvane {
namespace {

// A token whose payload is `payload` in base64url.
std::string token_with(std::string_view payload_b64) { return "eyJhbGciOiJub25lIn0." + std::string(payload_b64) + ".sig"; }

TEST(CorvaneToken, TheExpiryComesFromTheClaimsThenExpiresInThenADay) {
  constexpr std::int64_t kNow = 1'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::string access;
    std::optional<std::int64_t> expires_in;
    std::int64_t expires_at;
    std::optional<std::string> subject;
  };
  const Case cases[] = {
      // {"exp":1700000000,"sub":"s1"}
      {"claims win", token_with("eyJleHAiOjE3MDAwMDAwMDAsInN1YiI6InMxIn0"), 5, 1'700'000'000'000, "s1"},
      // The same payload with its "=" padding.
      {"padding", token_with("eyJleHAiOjE3MDAwMDAwMDAsInN1YiI6InMxIn0="), std::nullopt, 1'700'000'000'000, "s1"},
      // {"sub":"s2"}
      {"no exp, expires_in", token_with("eyJzdWIiOiJzMiJ9"), 3600, 3'601'000, "s2"},
      {"no exp, no expires_in", token_with("eyJzdWIiOiJzMiJ9"), std::nullopt, 86'401'000, "s2"},
      {"no dot", "opaque-token", 3600, 3'601'000, std::nullopt},
      {"not base64url", token_with("eyJ+ZXhwIjox"), std::nullopt, 86'401'000, std::nullopt},
      // {"exp":1.5,"sub":"s"}: no claims at all
      {"fractional exp", token_with("eyJleHAiOjEuNSwic3ViIjoicyJ9"), std::nullopt, 86'401'000, std::nullopt},
      // {"exp":9223372036854775807}
      {"exp saturates", token_with("eyJleHAiOjkyMjMzNzIwMzY4NTQ3NzU4MDd9"), std::nullopt, kMax, std::nullopt},
      {"expires_in saturates", "opaque", kMax, kMax, std::nullopt},
      {"negative expires_in saturates", "opaque", std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::min() + kNow, std::nullopt},
  };
  for (const auto& c : cases) {
    const CorvaneToken token = token_from_response(TokenResponse{c.access, c.expires_in}, kNow);
    EXPECT_EQ(token.access, c.access) << c.name;
    EXPECT_EQ(token.expires_at, c.expires_at) << c.name;
    EXPECT_EQ(token.subject, c.subject) << c.name;
  }
}

TEST(CorvaneToken, Base64urlIsStrict) {
  EXPECT_EQ(base64url_decode("aGk"), "hi");
  EXPECT_EQ(base64url_decode("-_8"), "\xFB\xFF");
  EXPECT_EQ(base64url_decode(""), "");
  EXPECT_EQ(base64url_decode("aGk="), std::nullopt);   // padding is the caller's to remove
  EXPECT_EQ(base64url_decode("a+8"), std::nullopt);    // the standard alphabet's "+"
  EXPECT_EQ(base64url_decode("aGkab"), std::nullopt);  // one character over
  EXPECT_EQ(base64url_decode("aGl"), std::nullopt);    // leftover bits that are not zero
}

TEST(CorvaneToken, AFractionalExpiresInIsNoTokenReply) {
  EXPECT_FALSE(json::from_json<TokenResponse>(R"({"access_token":"t","expires_in":3600.0})"));
  EXPECT_TRUE(json::from_json<TokenResponse>(R"({"access_token":"t","token_type":"Bearer"})"));
}

TEST(CorvaneToken, TheAccessTokenStaysOutOfItsDiagnosticForm) {
  const CorvaneToken token{"secret-access", 5, "sub"};
  const std::string shown = json::debug_form(token);
  EXPECT_EQ(shown.find("secret-access"), std::string::npos) << shown;
  EXPECT_NE(shown.find("expires_at"), std::string::npos) << shown;
}

}  // namespace
}  // namespace ovist_corvane
