// The account scope: its reader's defaults and refusals, and the Corvane account id check.
#include <gtest/gtest.h>

#include "protocol/settings/account_settings.h"
#include "protocol/settings/corvane_id.h"
#include "settings_fixture.h"

namespace ovist_protocol::settings::testing {
namespace {

// Holds the members without the outer braces so that more can be appended. `fullscreen` and
// `corvaneId` are left out because they are the two that may be missing.
constexpr std::string_view kBase =
    R"("games":[],"sharing":{"linkExpiryDays":null,"discordMaxMegabytes":10,"includeGameInTitle":true},)"
    R"("privacy":{"neverCapture":[]},"storage":{"uploadStarred":false,"archive":null})";

// `extra` comes without a leading comma; an empty one adds none, which keeps the object valid.
std::string account_with(std::string_view extra) {
  std::string t = "{" + std::string(kBase);
  if (!extra.empty()) t += "," + std::string(extra);
  return t + "}";
}

TEST(CorvaneId, Check) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // Each é takes two bytes in UTF-8, so this name is 64 bytes long but 32 characters. It is
  // accepted below, which shows that the length limit counts characters.
  const std::string accented32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "é";
    return s;
  }();
  // Blanks around the id are trimmed, including the wide U+3000, while a blank inside the name
  // stays. The name needs 1 to 32 characters with no second `#` and no control character such as a
  // tab or U+0085. Exactly four ASCII digits must follow the `#`; Arabic-Indic digits are refused.
  const Case cases[] = {
      {"  Player#0042 ", "Player#0042"},
      {"\u3000Two Words#1234\n", "Two Words#1234"},
      {"Player", std::nullopt},
      {"Player#", std::nullopt},
      {"#1234", std::nullopt},
      {"Pl#yer#1234", std::nullopt},
      {"Player#123", std::nullopt},
      {"Player#12345", std::nullopt},
      {"Player#12a4", std::nullopt},
      {std::string(32, 'a').append("#1234"), std::string(32, 'a').append("#1234")},
      {std::string(33, 'a').append("#1234"), std::nullopt},
      {accented32 + "#1234", accented32 + "#1234"},
      {"Player#\u0661\u0662\u0663\u0664", std::nullopt},
      {"Pla\tyer#1234", std::nullopt},
      {"Pla\u0085yer#1234", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = validate_corvane_id(c.text);
    if (c.id) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*r, *c.id);
    } else {
      EXPECT_FALSE(r.has_value()) << c.text;
    }
  }
  EXPECT_EQ(CorvaneIdError::kMessage, "an Corvane ID looks like name#1234");
}

TEST(AccountSettings, DefaultsAndOmissions) {
  AccountSettings a = read_ok<AccountSettings>(account_with(""));
  EXPECT_EQ(a.fullscreen, (FullscreenGames{true, {}}));
  EXPECT_FALSE(a.corvane_id);
  // The default for `fullscreen` is written out in full, whereas an empty account id leaves no
  // member behind.
  EXPECT_EQ(json::to_json(a), account_with(R"("fullscreen":{"enabled":true,"never":[]})"));
  EXPECT_FALSE(read_ok<AccountSettings>(account_with(R"("corvaneId":null)")).corvane_id);

  // Reading stores the trimmed id, so the blanks do not come back when the settings are written.
  AccountSettings with_id = read_ok<AccountSettings>(account_with(R"("corvaneId":"  Player#0042 ")"));
  ASSERT_TRUE(with_id.corvane_id);
  EXPECT_EQ(with_id.corvane_id->value, "Player#0042");
  EXPECT_TRUE(json::to_json(with_id).ends_with(R"(,"corvaneId":"Player#0042"})"));

  // The archive rule's device location without a volume is written without `volumeId`.
  std::string rule =
      R"("storage":{"uploadStarred":true,"archive":{"afterDays":30,"to":{"deviceId":"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a01","type":"device"}}})";
  std::string text = account_with("");
  // The search text is the whole default `storage` member, and its size tells how much to cut. The
  // rule lists `afterDays` before `to` and `deviceId` before `type`, so the check below also
  // proves that writing restores the fixed order.
  text.replace(text.find(R"("storage")"), std::string_view(R"("storage":{"uploadStarred":false,"archive":null})").size(),
               rule);
  AccountSettings archived = read_ok<AccountSettings>(text);
  EXPECT_NE(json::to_json(archived).find(
                R"("archive":{"to":{"type":"device","deviceId":"0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a01"},"afterDays":30})"),
            std::string::npos);
}

TEST(AccountSettings, ReadingFaults) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // Faults are compared as prefixes, so most rows leave the column number open. `{"games":[]}` is
  // 12 characters long and its missing member is reported at the closing brace, column 12. The bad
  // numbers in `sharing` are refused as they are met, before the missing `privacy` and `storage`
  // can be noticed.
  const Case cases[] = {
      {"{}", "missing field `games` at line 1 column 2"},
      {R"({"games":[]})", "missing field `sharing` at line 1 column 12"},
      {account_with(R"("fullscreen":null)"), "invalid type: null, expected struct FullscreenGames at line 1 column "},
      {account_with(R"("corvaneId":"Player#123")"), "an Corvane ID looks like name#1234 at line 1 column "},
      {account_with(R"("games":[])"), "duplicate field `games` at line 1 column "},
      {R"({"games":[],"sharing":{"discordMaxMegabytes":-1,"includeGameInTitle":true}})",
       "invalid value: integer `-1`, expected u32 at line 1 column "},
      {R"({"games":[],"sharing":{"discordMaxMegabytes":10.5,"includeGameInTitle":true}})",
       "invalid type: floating point `10.5`, expected u32 at line 1 column "},
      {R"({"games":[{"game":"x","enabled":true}]})", "missing field `autoClipEvents` at line 1 column "},
  };
  for (const Case& c : cases) {
    std::string got = located_fault_of<AccountSettings>(c.text);
    EXPECT_TRUE(got.starts_with(c.fault)) << c.text << "\n  got: " << got;
  }
  // The id check holds in buffered values too.
  EXPECT_EQ(value_fault_of<AccountSettings>(account_with(R"("corvaneId":"#1234")")),
            "an Corvane ID looks like name#1234");
}

TEST(AccountSettings, ArrayForm) {
  // Elements go by position: games, sharing, privacy, storage, then the two optional ones, which
  // may be left off the end.
  std::string four = R"([[],[null,10,true],[[]],[false,null]])";
  AccountSettings a = read_ok<AccountSettings>(four);
  EXPECT_EQ(a.fullscreen, (FullscreenGames{true, {}}));
  // Without the fourth element `storage` has no value and no default, so reading fails. The
  // message still counts all six members.
  EXPECT_EQ(value_fault_of<AccountSettings>(R"([[],[null,10,true],[[]]])"),
            "invalid length 3, expected struct AccountSettings with 6 elements");
  EXPECT_EQ(value_fault_of<AccountSettings>(R"([[],[null,10],[[]],[false,null]])"),
            "invalid length 2, expected struct SharingSettings with 3 elements");
}

}  // namespace
}  // namespace ovist_protocol::settings::testing
