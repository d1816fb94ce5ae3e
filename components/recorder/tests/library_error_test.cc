// Library error texts, their API form, list cursors, and the column encodings' refusals.
#include <gtest/gtest.h>

#include "library_support.h"
#include "protocol/settings/pc_settings.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/cursor.h"
#include "recorder/library/error.h"
#include "recorder/library/sql.h"

namespace ovist_recorder::testing {
namespace {

using library::LibraryError;
using ovist_protocol::api::ErrorCode;

// Pins the exact text of library failures and the form they take for the API. The first test sends
// a table of errors through from_library and to_api_error, and the second feeds good and bad
// strings to parse_cursor. The last runs its binders and column readers inside one database call
// on throwaway SELECT statements. It pushes each outcome into a vector that the assertions
// afterwards read by position, so a push that is added or moved shifts the indexes below it.
TEST(LibraryErrorTest, EveryVariantHasItsTextAndApiForm) {
  const struct {
    LibraryError error;
    const char* text;
  } cases[] = {
      {LibraryError::sqlite("no such table: x"), "database error: no such table: x"},
      {LibraryError::conversion(2, "EOF while parsing"), "database error: Conversion error from type Text at index: 2, EOF while parsing"},
      {LibraryError::json("key must be a string"), "stored value is not valid JSON: key must be a string"},
      {LibraryError::invalid("the device id is not set"), "stored value is invalid: the device id is not set"},
      {LibraryError::invalid_id("nope", "bad"), "stored value is invalid: id `nope`: bad"},
      {LibraryError::invalid_cursor("abc"), "invalid cursor `abc`"},
      {LibraryError::schema_too_new(11, 10), "database schema version 11 is newer than this daemon supports (10)"},
      {LibraryError::task("task 3 was cancelled"), "database task failed: task 3 was cancelled"},
      {LibraryError::path_not_utf8("/a/\\xFF"), "value cannot be stored: path `/a/\\xFF` is not valid UTF-8"},
      {LibraryError::byte_count_too_large(9223372036854775808ull),
       "value cannot be stored: byte count 9223372036854775808 is above 9223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    const auto api = commands::errors::from_library(c.error).to_api_error();
    // A malformed cursor is the caller's mistake, so its text goes out unchanged as bad_request.
    // The other kinds become internal with a prefix in front of their own: "database error: no
    // such table: x" arrives as "internal error: database error: no such table: x".
    if (c.error.kind() == LibraryError::Kind::invalid_cursor) {
      EXPECT_EQ(api.code, ErrorCode::bad_request);
      EXPECT_EQ(api.message, "invalid cursor `abc`");
    } else {
      EXPECT_EQ(api.code, ErrorCode::internal);
      EXPECT_EQ(api.message, std::string("internal error: ") + c.text);
    }
  }
}

TEST(LibraryCursorTest, ParsesSignedTimesAndRefusesTheRestUnchanged) {
  const std::string id = "0190f5a4-1b2c-7d3e-8f40-123456789abc";
  auto plus = library::parse_cursor("+1700000000000." + id);
  ASSERT_TRUE(plus.has_value());
  EXPECT_EQ(*plus, (library::ListCursor{1700000000000, id}));
  auto minus = library::parse_cursor("-5." + id);
  ASSERT_TRUE(minus.has_value());
  EXPECT_EQ(minus->at, -5);
  // The lowest 64-bit time has no positive counterpart, so a parser that read the digits first and
  // negated them afterwards would overflow here.
  EXPECT_EQ(library::parse_cursor("-9223372036854775808." + id)->at, INT64_MIN);
  // In order: no dot, no time, a sign without digits, one above the largest signed 64-bit value,
  // an id that is no UUID, a space before the dot, and a character after the id. The error must
  // quote the input exactly as it came.
  for (const std::string& bad : std::vector<std::string>{std::string("abc"), "." + id, "+." + id, "9223372036854775808." + id, std::string("1.x"),
                                "1 ." + id, "1." + id + "x"}) {
    auto r = library::parse_cursor(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), LibraryError::invalid_cursor(bad));
  }
}

class LibrarySqlTest : public LibraryTest {};

TEST_F(LibrarySqlTest, BindersRefuseWhatAColumnCannotHoldAndReadersNeverGivePartialRecords) {
  auto lib = open();
  auto r = wait(lib.call([](library::Db& db) -> library::LibraryResult<std::vector<std::string>> {
    std::vector<std::string> out;
    auto st = db.conn.prepare("SELECT ?1");
    if (!st) return std::unexpected(st.error());
    // The byte FF cannot occur in UTF-8, while C3 A9 is a valid é. The message therefore escapes
    // the first and keeps the second. The statement is not stepped, so parameter 1 can be bound
    // again below.
    auto path = library::sql::bind(*st, 1, std::filesystem::path("/videos/bad\xFF\xC3\xA9.mp4"));
    out.push_back(path ? "bound" : path.error().message());
    auto size = library::sql::bind(*st, 1, ovist_protocol::Bytes(9223372036854775808ull));
    out.push_back(size ? "bound" : size.error().message());
    // 2^63 - 1 is the largest integer an SQLite column holds; the bind above, one higher, must be
    // refused rather than wrap to a negative size.
    auto fine = library::sql::bind(*st, 1, ovist_protocol::Bytes(9223372036854775807ull));
    out.push_back(fine ? "bound" : fine.error().message());

    // The JSON in the second column stops after its first key, so the parser meets the end of
    // input. Columns count from 0 and bound parameters from 1, hence index 1 in the error.
    auto json = db.conn.prepare("SELECT 1, '{\"capture\":'");
    if (!json) return std::unexpected(json.error());
    (void)json->step();
    auto doc = library::sql::from_json_text<ovist_protocol::settings::PcSettings>(*json, 1);
    out.push_back(doc ? "read" : doc.error().message());
    // The alias matters, because the expected error quotes the column's name.
    auto null = db.conn.prepare("SELECT NULL AS value");
    (void)null->step();
    auto missing = library::sql::text_column(*null, 0);
    out.push_back(missing ? "read" : missing.error().message());
    auto id = db.conn.prepare("SELECT 'not-a-uuid'");
    (void)id->step();
    auto uuid = library::sql::uuid_column(*id, 0);
    out.push_back(uuid ? "read" : uuid.error().message());
    // A name from the machine that is not text is stored as text.
    auto name = db.conn.prepare("SELECT ?1");
    if (!name) return std::unexpected(name.error());
    // Two bytes are bad here: FF after the g, and a lone C3 at the end that starts a character
    // without finishing it. Each is replaced by U+FFFD (EF BF BD), and the valid é between them
    // survives.
    if (auto b = library::sql::bind(*name, 1, std::string_view("g\xFFx \xC3\xA9\xC3")); !b) return std::unexpected(b.error());
    (void)name->step();
    auto stored = library::sql::text_column(*name, 0);
    out.push_back(stored ? *stored : stored.error().message());
    return out;
  }));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0], "value cannot be stored: path `/videos/bad\\xFFé.mp4` is not valid UTF-8");
  EXPECT_EQ((*r)[1], "value cannot be stored: byte count 9223372036854775808 is above 9223372036854775807");
  EXPECT_EQ((*r)[2], "bound");
  EXPECT_EQ((*r)[3].rfind("database error: Conversion error from type Text at index: 1, EOF while parsing", 0), 0u)
      << (*r)[3];
  EXPECT_EQ((*r)[4], "database error: Invalid column type Null at index: 0, name: value");
  EXPECT_TRUE((*r)[5].starts_with("database error: Conversion error from type Text at index: 0, ")) << (*r)[5];
  EXPECT_EQ((*r)[6], "g\xEF\xBF\xBDx \xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ovist_recorder::testing
