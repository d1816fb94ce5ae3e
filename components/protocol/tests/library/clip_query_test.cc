// Paging cursors, page sizes, the search-term builder and the edit rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/library/clip_query.h"

namespace ovist_protocol::library {
namespace {

constexpr const char* kId = "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d80";

TEST(ClipCursor, ReadsTimeAndIdentifierOrRefusesWholeText) {
  struct Row {
    std::string text;
    bool ok;
    std::int64_t millis;
  };
  const std::string id = kId;
  const Row rows[] = {
      {"1700000000000." + id, true, 1700000000000},
      {"+1700000000000." + id, true, 1700000000000},
      {"-5." + id, true, -5},
      {"-9223372036854775808." + id, true, INT64_MIN},
      {"9223372036854775808." + id, false, 0},
      {"abc", false, 0},
      {"1700000000000" + id, false, 0},
      {"." + id, false, 0},
      {"+." + id, false, 0},
      {"+-5." + id, false, 0},
      {"17a0." + id, false, 0},
      {"1700000000000.not-a-uuid", false, 0},
      {"1700000000000." + id + ".x", false, 0},
  };
  for (const auto& row : rows) {
    auto c = ClipCursor::parse(row.text);
    ASSERT_EQ(c.has_value(), row.ok) << row.text;
    if (c) {
      EXPECT_EQ(c->created_at.value, row.millis) << row.text;
      EXPECT_EQ(c->id_text(), id);
    } else {
      EXPECT_EQ(c.error(), "invalid cursor `" + row.text + "`");
    }
  }
  EXPECT_EQ(ClipCursor::parse("5." + id)->to_string(), "5." + id);
}

// A cursor typed in upper case marks the same boundary as the canonical one: the identifier is
// compared as a value, not as the text the client sent.
TEST(ClipCursor, UpperCaseIdentifierGivesTheSamePageBoundary) {
  struct Clip {
    std::int64_t at;
    std::string id;
  };
  const std::vector<Clip> listing = {
      {20, "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7dff"},
      {20, "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7daa"},
      {20, "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d10"},
      {10, "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7dee"},
  };
  auto after = [&](const std::string& cursor) {
    auto c = ClipCursor::parse(cursor);
    EXPECT_TRUE(c) << cursor;
    std::vector<std::string> out;
    for (const auto& clip : listing) {
      if (c->precedes(UnixMillis{clip.at}, *ClipId::parse(clip.id))) out.push_back(clip.id);
    }
    return out;
  };
  const std::vector<std::string> expected = {listing[2].id, listing[3].id};
  EXPECT_EQ(after("20.0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7daa"), expected);
  EXPECT_EQ(after("20.0190A5B8-8C3E-7A1B-9D2E-3F4A5B6C7DAA"), expected);
  EXPECT_EQ(ClipCursor::parse("20.0190A5B8-8C3E-7A1B-9D2E-3F4A5B6C7DAA")->id_text(),
            "0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7daa");
}

TEST(PageSize, DefaultsAndClamps) {
  struct Row {
    std::optional<std::uint32_t> limit;
    std::uint32_t size;
  };
  const Row rows[] = {{std::nullopt, 50}, {0, 1}, {1, 1}, {200, 200}, {201, 200}, {4294967295u, 200}};
  for (const auto& row : rows) EXPECT_EQ(page_size(row.limit), row.size);
}

TEST(TakePage, CursorOnlyWhenAClipBeyondThePageCameBack) {
  auto clips = [](std::size_t n) {
    std::vector<Clip> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      out[i].created_at = UnixMillis{static_cast<std::int64_t>(100 - i)};
      out[i].id = ClipId::generate();
    }
    return out;
  };
  auto exact = clips(3);
  EXPECT_EQ(take_page(exact, 3), std::nullopt);
  EXPECT_EQ(exact.size(), 3u);
  auto more = clips(4);
  const auto last_shown = more[2];
  auto cursor = take_page(more, 3);
  EXPECT_EQ(more.size(), 3u);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(*cursor, "98." + last_shown.id.to_string());
  auto back = ClipCursor::parse(*cursor);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, last_shown.id);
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

TEST(ApplyEdit, EachMemberFollowsItsOwnChangeTime) {
  EditableClip clip;
  clip.title = "Local title";
  clip.title_changed = UnixMillis{200};
  clip.starred_changed = UnixMillis{50};

  // A pulled edit older than the last local title change: the title stays, the newer star applies.
  auto took = apply_edit(clip, ClipEdit{"Remote title", true, std::nullopt, std::nullopt}, UnixMillis{100});
  EXPECT_EQ(clip.title, "Local title");
  EXPECT_TRUE(clip.starred);
  EXPECT_EQ(took, (ClipEdit{std::nullopt, true, std::nullopt, std::nullopt}));
  EXPECT_EQ(clip.starred_changed, UnixMillis{100});

  // Equal times apply again.
  took = apply_edit(clip, ClipEdit{"Same time", std::nullopt, std::nullopt, std::nullopt}, UnixMillis{200});
  EXPECT_EQ(clip.title, "Same time");
  EXPECT_EQ(took.title, "Same time");

  // Deleting twice keeps the first time; restoring clears it.
  apply_edit(clip, ClipEdit{std::nullopt, std::nullopt, std::nullopt, true}, UnixMillis{300});
  apply_edit(clip, ClipEdit{std::nullopt, std::nullopt, std::nullopt, true}, UnixMillis{400});
  EXPECT_EQ(clip.deleted_at, UnixMillis{300});
  EXPECT_EQ(clip.deleted_changed, UnixMillis{400});
  took = apply_edit(clip, ClipEdit{std::nullopt, std::nullopt, std::nullopt, false}, UnixMillis{350});
  EXPECT_TRUE(took.empty()) << "older than the last deletion change";
  EXPECT_EQ(clip.deleted_at, UnixMillis{300});
  apply_edit(clip, ClipEdit{std::nullopt, std::nullopt, std::nullopt, false}, UnixMillis{500});
  EXPECT_FALSE(clip.deleted_at);
}

}  // namespace
}  // namespace ovist_protocol::library
