// Page sizes and the search-term builder.
#include <gtest/gtest.h>

#include <string>

#include "protocol/library/clip_query.h"

namespace ovist_protocol::library {
namespace {

TEST(PageSize, DefaultsAndClamps) {
  struct Row {
    std::optional<std::uint32_t> limit;
    std::uint32_t size;
  };
  const Row rows[] = {{std::nullopt, 50}, {0, 1}, {1, 1}, {200, 200}, {201, 200}, {4294967295u, 200}};
  for (const auto& row : rows) EXPECT_EQ(page_size(row.limit), row.size);
}

TEST(SearchTerms, BuildsQuotedPrefixTerms) {
  struct Row {
    std::string text;
    std::optional<std::string> terms;
  };
  const Row rows[] = {
      {"fin-al", R"("fin"* "al"*)"},
      {"clu", R"("clu"*)"},
      {"  Ace  clutch!! ", R"("Ace"* "clutch"*)"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"---", std::nullopt},
      {R"(" OR * NEAR( ")", R"("OR"* "NEAR"*)"},
      {"héros \xE2\x80\x94 日本語", "\"h\xC3\xA9ros\"* \"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"*"},
      {"round3", R"("round3"*)"},
      {"ace_round 2", R"("ace"* "round"* "2"*)"},
      {"?!", std::nullopt},
      // A vowel sign is alphabetic, so the word stays whole.
      {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80",
       "\"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80\"*"},
      // Punctuation of other scripts separates words: the danda, the Arabic comma.
      {"a\xE0\xA5\xA4" "b\xD8\x8C" "c", R"("a"* "b"* "c"*)"},
      {"x\xF0\x9F\x98\x80" "y", R"("x"* "y"*)"},
      // Numbers of other scripts count as digits.
      {"\xD9\xA3\xD9\xA4 \xE2\x85\xA2", "\"\xD9\xA3\xD9\xA4\"* \"\xE2\x85\xA2\"*"},
  };
  for (const auto& row : rows) EXPECT_EQ(search_terms(row.text), row.terms) << row.text;
}

}  // namespace
}  // namespace ovist_protocol::library
