// The log line of a row the library passes over.
#include "passed_over.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "log_target.h"
#include "runtime/log.h"

namespace ovist_recorder::library {
namespace {

// Describes unreadable library rows for the log and for errors, with a limit on both the length of
// an id and the number of lines per statement. PassedOver counts rows as they fail, logs the first
// ones through pass_over, and its destructor reports the remainder in one line.
constexpr std::size_t kShownIdBytes = 64;
constexpr std::size_t kLoggedRows = 16;

}  // namespace

std::string shown_column(const sql::Statement& row, int id_column) {
  // The text is fetched before the size because sqlite3_column_text may convert the value, and the
  // size has to be that of the converted text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), id_column));
  const int size = sqlite3_column_bytes(row.raw(), id_column);
  const std::string_view id = text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view("NULL");
  // The cut comes before the escaping, so the limit is on stored bytes and the shown text can be
  // longer.
  return sql::escape_bytes(id.substr(0, kShownIdBytes));
}

void pass_over(std::string_view table, std::string_view row, const LibraryError& why) {
  OVIST_LOG_WARN(kTarget, "a library row cannot be read; it is left out", {"table", table},
                 {"row", sql::escape_bytes(row.substr(0, kShownIdBytes))}, {"err", why.message()});
}

void pass_over(std::string_view table, const sql::Statement& row, int id_column, const LibraryError& why) {
  OVIST_LOG_WARN(kTarget, "a library row cannot be read; it is left out", {"table", table},
                 {"row", shown_column(row, id_column)}, {"err", why.message()});
}

LibraryError unreadable_row(std::string_view table, const sql::Statement& row, int id_column, const LibraryError& why) {
  return LibraryError::sqlite(
      fmt::format("{} row {} cannot be read: {}", table, shown_column(row, id_column), why.detail()));
}

PassedOver::~PassedOver() {
  // With 20 failed rows, 16 have their own line and this one reports 4.
  if (count_ > kLoggedRows)
    OVIST_LOG_WARN(kTarget, "more library rows cannot be read; they are left out", {"table", table_},
                   {"count", static_cast<std::uint64_t>(count_ - kLoggedRows)});
}

void PassedOver::row(const sql::Statement& st, int id_column, const LibraryError& why) {
  // Counts first, so the 16th row is still logged and the 17th is only counted.
  if (++count_ <= kLoggedRows) pass_over(table_, st, id_column, why);
}

void PassedOver::row(std::string_view name, const LibraryError& why) {
  if (++count_ <= kLoggedRows) pass_over(table_, name, why);
}

}  // namespace ovist_recorder::library
