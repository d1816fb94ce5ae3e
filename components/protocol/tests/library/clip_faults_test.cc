// A whole clip record with one fault at a time: each fault keeps its text and its position,
// wherever it falls in the record (strings, numbers, identifiers, nested and tagged members).
#include <gtest/gtest.h>

#include <string>

#include "protocol/json.h"
#include "protocol/library/clip.h"

namespace ovist_protocol::library {
namespace {

// Builds one complete clip record as JSON and checks how the reader treats it, intact and damaged.
// One helper swaps a single piece of the record, a second turns the read into a fault text or a
// success mark, and the tests compare the result exactly. The record doubles as the writer's
// expected output, so its member order, its lack of spaces and its explicit null must match what
// the writer emits. The columns in the case table are counted in this text, so changing its length
// moves the expected columns of the faults behind the change.
constexpr std::string_view kClipText =
    R"({"id":"0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81","sessionId":"0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d80",)"
    R"("range":{"start":1000000,"end":31000000},"title":"Clutch round 12 on Mirage",)"
    R"("game":{"id":"cs2","name":"Counter-Strike 2"},"createdAt":1700000000012,)"
    R"("origin":{"type":"hotkey","seconds":30},"state":{"type":"ready"},"tags":["ace","clutch"],)"
    R"("starred":true,"reviewed":false,"deletedAt":null,"size":49152,)"
    R"("recordedOn":"0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d82","placements":[{"location":{"type":"device",)"
    R"("deviceId":"0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d82"},"state":"present","bytes":123456789,)"
    R"("checksum":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","updatedAt":1700000000000}]})";

// Replaces the first match only, so a piece must not occur earlier in the record than the member
// it is meant for. 8c3e-7a1b occurs in several identifiers and hits the clip's own id because that
// one comes first. A piece that isn't found fails the test without stopping it, and the record
// comes back unchanged.
std::string with(std::string_view from, std::string_view to) {
  std::string text(kClipText);
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Gives the mark <read> when the text reads as a clip, so a case that must succeed and a case that
// must fail can share one string comparison.
std::string fault_of(const std::string& text) {
  auto r = json::from_json<Clip>(text);
  return r ? "<read>" : r.error().display();
}

TEST(ClipFaults, TheWholeRecordReadsAndWritesBack) {
  auto clip = json::from_json<Clip>(kClipText);
  ASSERT_TRUE(clip) << clip.error().display();
  // The comparison is byte for byte, so a reordered member or an omitted null deletedAt fails here
  // even if the values are right.
  EXPECT_EQ(json::to_json(*clip), kClipText);
  EXPECT_EQ(clip->title, "Clutch round 12 on Mirage");
  EXPECT_EQ(clip->placements.at(0).bytes, 123456789u);
}

// The column counts from 1, and where it falls depends on the fault. A wrong type is placed at the
// end of the value: the title 5 sits in column 146. A bad identifier is placed at its closing
// quote, a missing member at the closing brace of its object: 120 for the range, 632 for the
// record. Faults in the origin's seconds also land on its closing brace: 4294967296 fills columns
// 282 to 291 and is reported at 292. A repeated tag is reported at the end of the second key,
// column 315.
TEST(ClipFaults, EachFaultKeepsItsTextAndPosition) {
  // Integers outside the 64-bit ranges are read as floating point, which changes the fault from a
  // bad value to a bad type. 9223372036854775808 still fits u64, so createdAt rejects it as an
  // integer; 18446744073709551616 doesn't, so bytes sees 1.8446744073709552e+19. The text -0 also
  // becomes a float. Bad UTF-8 is reported at the first byte of the broken sequence, here 154,
  // even when a later byte breaks it.
  const struct {
    // Most replacements keep the rest of the JSON well formed: the title 5 is followed by an
    // unknown member x that takes over the remaining string. The clutch case drops the closing
    // quote along with the bracket, so the string swallows the comma, ends at the quote that
    // opened starred, and the letter s in column 334 is the fault. Identifier groups are numbered
    // from 0.
    std::string_view from, to, fault;
  } cases[] = {
      // Wrong type.
      {R"("title":"Clutch)", R"("title":5,"x":"Clutch)", "invalid type: integer `5`, expected a string at line 1 column 146"},
      {R"("starred":true)", R"("starred":"yes")", "invalid type: string \"yes\", expected a boolean at line 1 column 349"},
      {R"("tags":["ace")", R"("tags":["ace",7)", "invalid type: integer `7`, expected a string at line 1 column 325"},
      {R"("range":{"start":1000000)", R"("range":{"start":1.5)", "invalid type: floating point `1.5`, expected i64 at line 1 column 116"},
      {R"("size":49152)", R"("size":4.9e4)", "invalid type: floating point `49000.0`, expected u64 at line 1 column 395"},
      {R"("bytes":123456789)", R"("bytes":-0)", "invalid type: floating point `-0.0`, expected u64 at line 1 column 570"},
      {R"("id":"0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", R"("id":190)", "invalid type: integer `190`, expected a formatted UUID string at line 1 column 9"},
      {R"("origin":{"type":"hotkey","seconds":30})", R"("origin":"hotkey")", "invalid type: string \"hotkey\", expected internally tagged enum ClipOrigin at line 1 column 262"},
      {R"("state":"present")", R"("state":"gone")", "unknown variant `gone`, expected one of `copying`, `present`, `removing`, `failed` at line 1 column 556"},
      // Out of range: integers at and past the limits of their types.
      {R"("seconds":30)", R"("seconds":4294967296)", "invalid value: integer `4294967296`, expected u32 at line 1 column 292"},
      {R"("size":49152)", R"("size":-1)", "invalid value: integer `-1`, expected u64 at line 1 column 392"},
      {R"("bytes":123456789)", R"("bytes":18446744073709551615)", "<read>"},
      {R"("bytes":123456789)", R"("bytes":18446744073709551616)", "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 588"},
      {R"("bytes":123456789)", R"("bytes":99999999999999999999)", "invalid type: floating point `1e+20`, expected u64 at line 1 column 588"},
      {R"("bytes":123456789)", R"("bytes":1e400)", "number out of range at line 1 column 573"},
      {R"("createdAt":1700000000012)", R"("createdAt":9223372036854775808)", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 250"},
      {R"("createdAt":1700000000012)", R"("createdAt":-9223372036854775808)", "<read>"},
      {R"("createdAt":1700000000012)", R"("createdAt":-9223372036854775809)", "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 251"},
      {R"("createdAt":1700000000012)", R"("createdAt":01)", "invalid number at line 1 column 233"},
      // Missing and duplicate members.
      {R"("recordedOn":"0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d82",)", "", "missing field `recordedOn` at line 1 column 632"},
      {R"({"start":1000000,)", "{", "missing field `start` at line 1 column 120"},
      {R"("title":"Clutch)", R"("id":"0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81","title":"Clutch)", "duplicate field `id` at line 1 column 141"},
      {R"("starred":true)", R"("starred":true,"starred":true)", "duplicate field `starred` at line 1 column 358"},
      {R"("seconds":30)", R"("seconds":30,"seconds":30)", "duplicate field `seconds` at line 1 column 297"},
      {R"("state":{"type":"ready"})", R"("state":{"type":"ready","type":"ready"})", "duplicate field `type` at line 1 column 315"},
      // Bad UTF-8 and bad escapes inside strings of every length.
      {"Clutch round", "Clutch \xC3(round", "invalid unicode code point at line 1 column 154"},
      {"Clutch round", "Clutch \xE2\x82round", "invalid unicode code point at line 1 column 154"},
      {"Clutch round", "Clutch \xED\xA0\x80round", "invalid unicode code point at line 1 column 154"},
      {"Counter-Strike", "Counter\xF4\x90\x80\x80Strike", "invalid unicode code point at line 1 column 208"},
      {R"("ace")", "\"\xFF\"", "invalid unicode code point at line 1 column 320"},
      {"Clutch round", R"(Clutch \q round)", "invalid escape at line 1 column 155"},
      {"Clutch round", R"(Clutch \u12G4 round)", "invalid escape at line 1 column 158"},
      {"Clutch round", R"(Clutch \udc00 round)", "lone leading surrogate in hex escape at line 1 column 159"},
      {"Clutch round", R"(Clutch \ud800x round)", "unexpected end of hex escape at line 1 column 159"},
      {"Clutch round", "Clutch \x1f round", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 154"},
      {R"("clutch"])", R"("clutch)", "expected `,` or `]` at line 1 column 334"},
      // Identifiers.
      {"3f4a5b6c7d81", "3f4a5b6c7d8g", "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `g` at line 1 column 44"},
      {"3f4a5b6c7d81", "3f4a5b6c7d8", "UUID parsing failed: invalid group length in group 4: expected 12, found 11 at line 1 column 43"},
      {"3f4a5b6c7d81", "3f4a5b6c7d811", "UUID parsing failed: invalid group length in group 4: expected 12, found 13 at line 1 column 45"},
      {"8c3e-7a1b", "8c3e7-a1b", "UUID parsing failed: invalid group length in group 1: expected 4, found 5 at line 1 column 44"},
      {"8c3e-7a1b-9d2e-3f4a5b6c7d81", "8c3e-7a1b-9d2e3f4a5b6c7d81", "UUID parsing failed: invalid group length in group 3: expected 4, found 16 at line 1 column 43"},
      {"8c3e-7a1b-9d2e-3f4a5b6c7d81", "8c3e-7a1b-9d2e-3f4a-5b6c-7d81", "UUID parsing failed: invalid group length in group 4: expected 12, found 4 at line 1 column 46"},
      {R"("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", R"("{0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", "UUID parsing failed: invalid braces: expected a closing `}` at line 1 column 45"},
      {R"("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", R"("0190A5B88C3E7A1B9D2E3F4A5B6C7D81")", "<read>"},
      {R"("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", R"("{0190a5b88c3e7a1b9d2e3f4a5b6c7d81}")", "UUID parsing failed: invalid group length in group 0: expected 8, found 32 at line 1 column 42"},
      {R"("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", R"("urn:uuid:0190a5b88c3e7a1b9d2e3f4a5b6c7d81")", "UUID parsing failed: invalid group length in group 0: expected 8, found 32 at line 1 column 49"},
      {R"("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", R"("urn:uuid:0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", "<read>"},
      {R"("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", R"("0190a5b8\u002d8c3e-7a1b-9d2e-3f4a5b6c7d81")", "<read>"},
      {R"("0190a5b8-8c3e-7a1b-9d2e-3f4a5b6c7d81")", R"("")", "UUID parsing failed: invalid length: expected 36 characters, found 0 at line 1 column 8"},
      // Syntax.
      {R"(,"reviewed")", R"(,,"reviewed")", "key must be a string at line 1 column 350"},
      {R"("tags":["ace","clutch"])", R"("tags":["ace","clutch",])", "trailing comma at line 1 column 334"},
      {R"(}]})", R"(}]}})", "trailing characters at line 1 column 685"},
      {R"(}]})", R"(}])", "EOF while parsing an object at line 1 column 683"},
  };
  // Expectations don't stop the loop, so one run shows each failing case, labelled with its swap.
  for (const auto& c : cases) EXPECT_EQ(fault_of(with(c.from, c.to)), c.fault) << c.from << " -> " << c.to;
}

// A fault byte at every offset of a long string: the scan of eight bytes at a time finds each.
TEST(ClipFaults, AFaultByteIsFoundAtEveryOffset) {
  // 32 plain letters cover each position within an eight-byte step several times over, and none of
  // them needs an escape.
  const std::string base = "abcdefghijklmnopqrstuvwxyzABCDEF";
  // Zero-based index of the title's first byte, 146, so that byte is in column 147.
  const std::size_t title_at = kClipText.find("Clutch round");
  const struct {
    std::string_view bad;
    std::string_view fault;
    std::size_t after;  // bytes of the fault counted into its column
  } kinds[] = {
      {"\x01", "control character (\\u0000-\\u001F) found while parsing a string", 1},
      {"\xC0", "invalid unicode code point", 1},
      {"\\x", "invalid escape", 2},
  };
  // The bound is inclusive: the last round, at 32, puts the fault right before the closing quote.
  for (const auto& k : kinds)
    for (std::size_t at = 0; at <= base.size(); ++at) {
      std::string title = base.substr(0, at) + std::string(k.bad) + base.substr(at);
      std::string text = with("Clutch round 12 on Mirage", title);
      // At offset 0 the control byte is expected in column 146 + 0 + 1 = 147. The bad escape is
      // expected in 148, since it only shows at the letter after the backslash.
      std::string want = std::string(k.fault) + " at line 1 column " + std::to_string(title_at + at + k.after);
      EXPECT_EQ(fault_of(text), want) << at;
    }
  // Quotes, escapes and multi-byte characters at every offset read back whole.
  for (std::string_view piece : {"\\\"", "\\\\", "\\u00e9", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    for (std::size_t at = 0; at <= base.size(); ++at) {
      // The piece goes into the JSON text as it stands, so the first three are escapes for the
      // reader to decode and the others are raw UTF-8.
      std::string title = base.substr(0, at) + std::string(piece) + base.substr(at);
      auto clip = json::from_json<Clip>(with("Clutch round 12 on Mirage", title));
      ASSERT_TRUE(clip) << clip.error().display();
      std::string want = base.substr(0, at) +
                         (piece == "\\\"" ? "\"" : piece == "\\\\" ? "\\" : piece == "\\u00e9" ? "\xC3\xA9" : std::string(piece)) +
                         base.substr(at);
      EXPECT_EQ(clip->title, want) << at;
    }
}

}  // namespace
}  // namespace ovist_protocol::library
