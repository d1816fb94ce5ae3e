// Rows the library passes over: a row whose columns do not read (text that is not JSON, a
// record of another shape, an id that is no id) is left out of a listing and of the start-up
// repair, named in the log, and never the reason the page or the start fails. A statement that
// looks inside a JSON column guards it with json_valid (in a CASE, which SQLite evaluates in
// order): its JSON functions fail the whole statement on the first row they cannot read. The
// listings and the repair call these from the connection's thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/library/error.h"
#include "recorder/library/sql.h"
#include "try.h"

namespace ovist_recorder::library {

// Logs WARN "a library row cannot be read; it is left out" with the table, the row's id as
// stored in column `id_column` (at most 64 bytes, bad bytes as \xNN) and why.
void pass_over(std::string_view table, const sql::Statement& row, int id_column, const LibraryError& why);

// Logs the same line for a row the caller names itself.
void pass_over(std::string_view table, std::string_view row, const LibraryError& why);

// The text of column `id_column` as stored, whatever its type, as the log shows a row: at most 64
// bytes, bad bytes as \xNN, "NULL" for none.
std::string shown_column(const sql::Statement& row, int id_column);

// The failure of a step that needs every row: "{table} row {id} cannot be read: {why}", the id as
// stored in column `id_column`, shown as pass_over shows it.
LibraryError unreadable_row(std::string_view table, const sql::Statement& row, int id_column, const LibraryError& why);

// The rows one statement passes over: the first few are logged each, the rest counted in one
// line when it goes, so a table of damaged rows costs a page a few lines.
class PassedOver {
 public:
  explicit PassedOver(std::string_view table) : table_(table) {}
  PassedOver(const PassedOver&) = delete;
  PassedOver& operator=(const PassedOver&) = delete;
  ~PassedOver();
  void row(const sql::Statement& st, int id_column, const LibraryError& why);
  // A row the caller names itself.
  void row(std::string_view name, const LibraryError& why);

 private:
  std::string_view table_;
  std::size_t count_ = 0;
};

// Steps `st` and reads each row with `read` until `keep` rows are read or the rows end; a row
// that `read` fails on is passed over (its id in column `id_column`). A failing step fails all.
template <class T, class Read>
LibraryResult<std::vector<T>> readable_rows(sql::Statement& st, std::string_view table, int id_column,
                                            std::size_t keep, Read&& read) {
  PassedOver passed(table);
  std::vector<T> out;
  while (out.size() < keep) {
    LIB_TRY(more, st.step());
    if (!more) break;
    auto row = read(st);
    if (!row) {
      passed.row(st, id_column, row.error());
      continue;
    }
    out.push_back(std::move(*row));
  }
  return out;
}

}  // namespace ovist_recorder::library
