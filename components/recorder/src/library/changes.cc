// Appending to the change log. The switch is read first, so an unlinked PC pays nothing.
#include "recorder/library/changes.h"

#include "recorder/library/sql.h"

namespace ovist_recorder::library::changes {

LibraryResult<void> append(Db& db, ovist_protocol::UnixMillis at, const ovist_protocol::catalog::CatalogChangeKind& change) {
  if (!db.changes.enabled()) return {};
  auto text = sql::to_json_text(change);
  if (!text) return std::unexpected(std::move(text.error()));
  auto st = db.conn.prepare("INSERT INTO changes (at, change) VALUES (?1, ?2)");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = sql::bind_all(*st, at, *text); !b) return b;
  if (auto r = st->run(); !r) return r;
  db.changes.wake().notify_one();
  return {};
}

}  // namespace ovist_recorder::library::changes
