// Binders and column readers over the SQLite C API, with the library's error texts.
#include "recorder/library/sql.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <limits>

#include "protocol/text/utf8.h"

namespace ovist_recorder::library::sql {
namespace {

// Moves values between C++ types and a prepared SQLite statement. The bind overloads narrow each
// C++ type down to text, integer, real or NULL, and pass SQLite's return code through checked,
// which turns a refusal into the connection's current error text. After step reports a row, the
// column readers test the stored type before they convert, so a wrong type becomes an error
// instead of a silently coerced value. Parameters count from 1 and columns from 0, as in SQLite
// itself. Text read from a column is copied out, so it outlives the next step.
LibraryResult<void> checked(const Statement& st, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(st.error());
  return {};
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Must run before the column is read as another type: SQLite leaves the reported type undefined
// after a conversion. The name can be null when SQLite runs out of memory, and is then shown as
// empty.
LibraryError column_type_error(const Statement& st, int index) {
  const char* name = sqlite3_column_name(st.raw(), index);
  return LibraryError::sqlite(fmt::format("Invalid column type {} at index: {}, name: {}",
                                          type_name(sqlite3_column_type(st.raw(), index)), index,
                                          name ? name : ""));
}

// Judges by the lead byte alone. 0xE2 gives 3, while a continuation byte such as 0x80 matches no
// pattern and gives 0. An answer above 0 is no proof of a valid sequence, so escape_bytes still
// validates the bytes.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// SQLite keeps one message per connection, not per statement, so this has to be read before
// another call on the same connection replaces it.
LibraryError Statement::error() const { return LibraryError::sqlite(sqlite3_errmsg(db_)); }

LibraryResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

// Rows the statement yields are stepped past and dropped; success means SQLite reported the end,
// not merely that the first step worked.
LibraryResult<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

void Statement::reset() {
  // A failed step's error has been reported by the step; reset repeats it.
  (void)sqlite3_reset(stmt_);
  (void)sqlite3_clear_bindings(stmt_);
}

// Every text the library stores is text: a name from the machine that holds bytes of no
// well-formed sequence is stored with U+FFFD for each (a path is refused instead, below), so a
// stored row always reads back and is sent as valid text.
LibraryResult<void> bind(Statement& st, int index, std::string_view text) {
  if (!ovist_protocol::text::valid_utf8(text)) {
    const std::string shown = ovist_protocol::text::lossy_utf8(text);
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Without that copy the
    // statement would point into `shown`, which is destroyed on return, before the statement is
    // stepped.
    return checked(st, sqlite3_bind_text64(st.raw(), index, shown.data(), shown.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  return checked(st, sqlite3_bind_text64(st.raw(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

// Without this overload a string literal would go to the bool one, since pointer to bool is a
// built-in conversion and ranks above the one to string_view, and 1 would be stored in place of
// the text.
LibraryResult<void> bind(Statement& st, int index, const char* text) { return bind(st, index, std::string_view(text)); }

LibraryResult<void> bind(Statement& st, int index, const std::string& text) {
  return bind(st, index, std::string_view(text));
}

LibraryResult<void> bind(Statement& st, int index, std::int64_t value) {
  return checked(st, sqlite3_bind_int64(st.raw(), index, value));
}

LibraryResult<void> bind(Statement& st, int index, bool value) {
  // The cast picks the 64-bit overload; a plain int would convert equally well to bool, int64 and
  // double, and the call would be ambiguous.
  return bind(st, index, static_cast<std::int64_t>(value ? 1 : 0));
}

LibraryResult<void> bind(Statement& st, int index, double value) {
  return checked(st, sqlite3_bind_double(st.raw(), index, value));
}

LibraryResult<void> bind(Statement& st, int index, std::nullopt_t) {
  return checked(st, sqlite3_bind_null(st.raw(), index));
}

LibraryResult<void> bind(Statement& st, int index, ovist_protocol::UnixMillis at) { return bind(st, index, at.value); }

LibraryResult<void> bind(Statement& st, int index, ovist_protocol::MediaTime at) { return bind(st, index, at.value); }

LibraryResult<void> bind(Statement& st, int index, const ovist_protocol::Uuid& id) {
  return bind(st, index, std::string_view(id.to_string()));
}

LibraryResult<void> bind(Statement& st, int index, const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // A path with replaced bytes would name a different file, so it is refused, and the error shows
  // the bad bytes in escaped form.
  if (!ovist_protocol::text::valid_utf8(bytes)) return std::unexpected(LibraryError::path_not_utf8(escape_bytes(bytes)));
  return bind(st, index, std::string_view(bytes));
}

LibraryResult<void> bind(Statement& st, int index, ovist_protocol::Bytes bytes) {
  // SQLite integers are signed 64-bit. 9223372036854775807 is the largest count that fits; one
  // more would be cast to a negative number, which size_column refuses to read back.
  if (bytes.value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(LibraryError::byte_count_too_large(bytes.value));
  return bind(st, index, static_cast<std::int64_t>(bytes.value));
}

bool is_null(const Statement& st, int index) { return sqlite3_column_type(st.raw(), index) == SQLITE_NULL; }

LibraryResult<std::int64_t> int_column(const Statement& st, int index) {
  // Without this check SQLite would coerce: NULL would read as 0 and the text "12abc" as 12.
  if (sqlite3_column_type(st.raw(), index) != SQLITE_INTEGER) return std::unexpected(column_type_error(st, index));
  return static_cast<std::int64_t>(sqlite3_column_int64(st.raw(), index));
}

LibraryResult<std::optional<std::int64_t>> int_column_opt(const Statement& st, int index) {
  // NULL has to be sorted out first, because int_column reports it as a type error. Other wrong
  // types still fail.
  if (is_null(st, index)) return std::optional<std::int64_t>();
  auto v = int_column(st, index);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::int64_t>(*v);
}

LibraryResult<std::uint64_t> size_column(const Statement& st, int index) {
  auto v = int_column(st, index);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v < 0) return std::unexpected(LibraryError::sqlite(fmt::format("Integer {} out of range at index {}", *v, index)));
  return static_cast<std::uint64_t>(*v);
}

LibraryResult<std::optional<std::uint64_t>> size_column_opt(const Statement& st, int index) {
  if (is_null(st, index)) return std::optional<std::uint64_t>();
  auto v = size_column(st, index);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::uint64_t>(*v);
}

LibraryResult<double> real_column(const Statement& st, int index) {
  const int type = sqlite3_column_type(st.raw(), index);
  // Integers are let in because a whole number may be stored as one: 3 reads as 3.0. Text, blobs
  // and NULL are errors.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(column_type_error(st, index));
  return sqlite3_column_double(st.raw(), index);
}

LibraryResult<std::string> text_column(const Statement& st, int index) {
  if (sqlite3_column_type(st.raw(), index) != SQLITE_TEXT) return std::unexpected(column_type_error(st, index));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), index));
  // Asked after sqlite3_column_text, so the size is that of the UTF-8 form just returned. Using
  // the size rather than a terminator keeps embedded zero bytes.
  const int size = sqlite3_column_bytes(st.raw(), index);
  return std::string(data ? data : "", static_cast<std::size_t>(size));
}

LibraryResult<std::optional<std::string>> text_column_opt(const Statement& st, int index) {
  if (is_null(st, index)) return std::optional<std::string>();
  auto v = text_column(st, index);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

LibraryResult<ovist_protocol::Uuid> uuid_column(const Statement& st, int index) {
  auto text = text_column(st, index);
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = ovist_protocol::Uuid::parse(*text);
  if (!id) return std::unexpected(LibraryError::conversion(index, id.error()));
  return *id;
}

// Makes bytes printable for an error text: valid sequences are kept and each other byte becomes
// \xNN. The bytes 61 FF 62 come out as a\xFFb. A backslash already in the input is not escaped, so
// the result cannot be reliably turned back into bytes.
std::string escape_bytes(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(bytes[i]));
    // The length test comes before the substring, so a sequence cut off at the end is escaped: a
    // final C3 wants two bytes, has one, and becomes \xC3.
    if (n != 0 && i + n <= bytes.size() && ovist_protocol::text::valid_utf8(bytes.substr(i, n))) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[i]));
      // Moves on by one byte, not by the length the lead promised, so valid characters right after
      // a bad lead survive: E2 28 A1 gives \xE2(\xA1.
      ++i;
    }
  }
  return out;
}

}  // namespace ovist_recorder::library::sql

namespace ovist_recorder::library {

// Unlike uuid_column, whose error names a column index, the failure here carries the rejected text
// itself.
LibraryResult<ovist_protocol::Uuid> parse_id(std::string_view text) {
  auto id = ovist_protocol::Uuid::parse(text);
  if (!id) return std::unexpected(LibraryError::invalid_id(text, id.error()));
  return *id;
}

}  // namespace ovist_recorder::library
