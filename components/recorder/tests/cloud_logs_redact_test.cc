// What the redaction of diagnostic logs blots out and what it keeps: one table of lines, the
// literal secrets, and the crafted runs that stop at the engine's limits.
#include "recorder/cloud/logs/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovist_recorder::testing {
namespace {

namespace logs = cloud::logs;

std::string cleaned(std::string_view text, const std::vector<std::string>& secrets = {}) {
  auto out = logs::redact(text, secrets);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().rule);
  return out ? *out : std::string();
}

TEST(LogRedaction, EachRuleKeepsItsContextAndBlotsOutTheValue) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"authorization: Bearer abcdefghijkl", "authorization: Bearer [redacted]"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [redacted]"},
      {R"(password="a b")", "password=[redacted]"},
      {"password=abc def", "password=[redacted] def"},
      {"password=\"one\ntwo\" tail", "password=[redacted] tail"},
      {R"({"token":"abc","n":1})", R"({"token":[redacted],"n":1})"},
      {"PAIRING_CODE : 1234-5678;", "PAIRING_CODE : [redacted];"},
      {"x-amz-security-token='z z'", "x-amz-security-token=[redacted]"},
      // Unicode white space around the separator.
      {"secret:\u00A0hidden", "secret:\u00A0[redacted]"},
      {"tokens=3 mytoken=4", "tokens=3 mytoken=4"},
      // A value redacted already stays one placeholder, whatever followed it.
      {"token=[redacted] next", "token=[redacted] next"},
      {"GET /x?token=[redacted]&n=1", "GET /x?token=[redacted]&n=1"},
      {"password: [redacted]tail, more", "password: [redacted], more"},
      {"authorization: Bearer [redacted]", "authorization: Bearer [redacted]"},
      {"[token=abc]", "[token=[redacted]]"},
      {"GET /x?code=XYZ&n=1", "GET /x?code=[redacted]&n=1"},
      {"?X-Amz-Signature=abc&X-Amz-Date=2024\"", "?X-Amz-Signature=[redacted]&X-Amz-Date=[redacted]\""},
      {"sent Bearer abcdefgh1234 to it", "sent Bearer [redacted] to it"},
      {"sent bearer short", "sent bearer short"},
      {"jwt eyJhbGciOiJI.eyJzdWIiOiIx.c2lnbmF0dXJl end", "jwt [redacted] end"},
      {"https://bob:pw@h/x", "https://[redacted]@h/x"},
      {"ftp://alice:s3cr3t@files.example.com/a", "ftp://[redacted]@files.example.com/a"},
      {R"(C:\Users\Alice\V)", R"(C:\Users\[user]\V)"},
      {"d:/users/bob/file.log", "d:/users/[user]/file.log"},
      {R"(e:\\USERS\\Eve\\x)", R"(e:\\USERS\\[user]\\x)"},
      {"/home/alice/V", "/home/[user]/V"},
      {"/run/media/alice/USB/x", "/run/media/[user]/USB/x"},
      {"at /media/bob/disk", "at /media/[user]/disk"},
      {"mail bob@example.com now", "mail [email] now"},
      {"first.last+tag@sub.example.org.", "[email]."},
      {"nothing to see at ovist_recorder::cloud::connector", "nothing to see at ovist_recorder::cloud::connector"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(cleaned(line), expected) << line;
}

TEST(LogRedaction, SecretsOfEightBytesOrMoreGoEverywhereShorterOnesAreLeftToTheRules) {
  const std::string token = "5f0c2a9be17d4c3a8b6e";
  EXPECT_EQ(cleaned("a " + token + " b x" + token + "y\n" + token, {token}),
            "a [redacted] b x[redacted]y\n[redacted]");
  EXPECT_EQ(cleaned("abcdefg and abcdefgh", {"abcdefg"}), "abcdefg and abcdefgh");
  EXPECT_EQ(cleaned("abcdefg and abcdefgh", {"abcdefgh"}), "abcdefg and [redacted]");
  // After a key the rules know, the secret's placeholder is the whole value.
  EXPECT_EQ(cleaned("GET /v1/x?token=" + token + " token=" + token + "; ok", {token}),
            "GET /v1/x?token=[redacted] token=[redacted]; ok");
}

TEST(LogRedaction, IllFormedBytesBecomeReplacementCharacters) {
  EXPECT_EQ(cleaned("a\xFF b@example.com"), "a\xEF\xBF\xBD [email]");
}

TEST(LogRedaction, LongRunsThatARuleGivesBackStopAtTheLimit) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"token" + std::string(600'000, ' ') + "\n", "key/value"},
      {[] {
         std::string s = "a@";
         while (s.size() < 1'000'000) s += "bb1.";
         return s + "\n";
       }(),
       "e-mail"},
  };
  for (const auto& [text, rule] : cases) {
    const auto out = logs::redact(text, {});
    ASSERT_FALSE(out.has_value()) << rule;
    EXPECT_EQ(out.error().rule, rule);
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
