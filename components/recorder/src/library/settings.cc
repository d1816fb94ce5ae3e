// The settings scopes in the library database. The start-up step runs as one body and one
// transaction, so a crash or a bad row never leaves half a conversion behind.
#include "recorder/library/settings.h"

#include <fmt/format.h>

#include "protocol/settings/scope_upgrade.h"
#include "recorder/library/changes.h"
#include "recorder/library/open.h"
#include "recorder/library/sql.h"
#include "runtime/log.h"
#include "try.h"

namespace ovist_recorder::library::settings {
namespace {

namespace ps = ovist_protocol::settings;
namespace json = ovist_protocol::json;
using ovist_protocol::UnixMillis;

constexpr std::string_view kTarget = "ovist_recorder::library::settings";

LibraryResult<void> write_scope_row(Connection& conn, std::string_view scope, std::string_view value, UnixMillis at) {
  auto st = conn.prepare(
      "INSERT INTO scoped_settings (scope, value, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT (scope) DO UPDATE SET "
      "value = excluded.value, updated_at = excluded.updated_at");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = sql::bind_all(*st, scope, value, at); !b) return b;
  return st->run();
}

template <class T>
LibraryResult<T> read_document(std::string_view text) {
  auto doc = json::from_json<T>(text);
  if (!doc) return std::unexpected(LibraryError::json(doc.error().display()));
  return std::move(*doc);
}

// A stored scope as the start finds it.
template <class T>
struct StoredScope {
  std::optional<T> doc;
  std::int64_t updated_at = 0;
  // A row stands whose value or time does not read: the start goes on from the fresh document
  // and the row is left as it is until the user saves.
  bool damaged = false;
};

// Why the stored row of `scope` does not read as a T; none when it reads or there is none.
template <class T>
LibraryResult<std::optional<LibraryError>> unreadable_scope(Connection& conn, std::string_view scope,
                                                            StoredScope<T>* out) {
  LIB_TRY(st, conn.prepare("SELECT value, updated_at FROM scoped_settings WHERE scope = ?1"));
  LIB_CHECK(sql::bind(st, 1, scope));
  LIB_TRY(row, st.step());  // one row: by its key
  if (!row) return std::optional<LibraryError>();
  auto value = sql::text_column(st, 0);
  if (!value) return std::optional<LibraryError>(value.error());
  auto at = sql::int_column(st, 1);
  if (!at) return std::optional<LibraryError>(at.error());
  auto doc = read_document<T>(*value);
  if (!doc) return std::optional<LibraryError>(doc.error());
  if (out) {
    out->doc = std::move(*doc);
    out->updated_at = *at;
  }
  return std::optional<LibraryError>();
}

template <class T>
LibraryResult<StoredScope<T>> read_scope(Connection& conn, std::string_view scope) {
  StoredScope<T> out;
  LIB_TRY(why, unreadable_scope<T>(conn, scope, &out));
  if (why) {
    OVIST_LOG_WARN(kTarget, "a settings scope cannot be read; the fresh document is used and the stored text is kept "
                            "until the settings are saved",
                   {"table", "scoped_settings"}, {"scope", scope}, {"err", why->message()});
    out.damaged = true;
  }
  return out;
}

// The legacy row as the start finds it: its document, or why its value does not read.
struct LegacyRow {
  std::optional<ps::Settings> doc;
  std::optional<LibraryError> unreadable;
};

LibraryResult<LegacyRow> load_legacy_row(Connection& conn) {
  LIB_TRY(st, conn.prepare("SELECT value FROM settings WHERE id = 1"));
  LIB_TRY(row, st.step());  // one row: by its key
  if (!row) return LegacyRow{};
  auto text = sql::text_column(st, 0);
  if (!text) return LegacyRow{std::nullopt, std::move(text.error())};
  auto doc = read_document<ps::Settings>(*text);
  if (!doc) return LegacyRow{std::nullopt, std::move(doc.error())};
  return LegacyRow{std::move(*doc), std::nullopt};
}

// Reads `device_id`, or makes and stores a new one; a stored text that is no UUID writes nothing.
LibraryResult<ovist_protocol::DeviceId> load_or_create_device_id(Connection& conn) {
  auto stored = read_meta(conn, "device_id");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return device_id(conn);
  const auto id = ovist_protocol::DeviceId::generate();
  auto st = conn.prepare("INSERT INTO meta (key, value) VALUES ('device_id', ?1)");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = sql::bind(*st, 1, id); !b) return std::unexpected(std::move(b.error()));
  if (auto r = st->run(); !r) return std::unexpected(std::move(r.error()));
  return id;
}

LibraryResult<Restored> restore(Connection& conn, const std::filesystem::path& library_dir) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto device = load_or_create_device_id(conn);
  if (!device) return std::unexpected(std::move(device.error()));

  auto stored_account = read_scope<ps::AccountSettings>(conn, "account");
  if (!stored_account) return std::unexpected(std::move(stored_account.error()));
  auto stored_pc = read_scope<ps::PcSettings>(conn, "pc");
  if (!stored_pc) return std::unexpected(std::move(stored_pc.error()));
  std::int64_t account_at = stored_account->updated_at;
  auto* account = &stored_account->doc;
  auto* pc = &stored_pc->doc;
  // A scope that does not read is not missing: nothing is rebuilt or written for it.
  if (stored_account->damaged || stored_pc->damaged) {
    auto fresh = ps::default_scopes(library_dir);
    if (stored_account->damaged) *account = std::move(fresh.account);
    if (stored_pc->damaged) *pc = std::move(fresh.pc);
  }

  const bool had_account = account->has_value();
  const bool had_pc = pc->has_value();
  // The pc document is a fresh one no row holds: an upgrade of it is not written.
  bool pc_unstored = stored_pc->damaged;
  if (!had_account || !had_pc) {
    auto legacy = load_legacy_row(conn);
    if (!legacy) return std::unexpected(std::move(legacy.error()));
    if (legacy->unreadable) {
      // As a scope that does not read: the start goes on from the fresh documents, and nothing
      // is written or deleted until the user saves.
      OVIST_LOG_WARN(kTarget, "the settings an older version stored cannot be read; the fresh documents are used and "
                              "the stored text is kept until the settings are saved",
                     {"table", "settings"}, {"err", legacy->unreadable->message()});
      auto fresh = ps::default_scopes(library_dir);
      if (!*account) *account = std::move(fresh.account);
      if (!*pc) {
        *pc = std::move(fresh.pc);
        pc_unstored = true;
      }
    } else {
      const char* from = legacy->doc ? "legacy" : "defaults";
      ps::Scopes built =
          legacy->doc ? ps::split_with_defaults(std::move(*legacy->doc)) : ps::default_scopes(library_dir);
      const UnixMillis at = ovist_protocol::now_ms();
      // A scope stored alone is the user's; only the missing one is rebuilt.
      if (!*account) {
        if (had_pc)
          OVIST_LOG_WARN(kTarget, fmt::format("settings scope {} was missing; rebuilt it", "account"), {"from", from});
        if (auto w = write_scope_row(conn, "account", json::to_json(built.account), at); !w)
          return std::unexpected(w.error());
        *account = std::move(built.account);
        account_at = at.value;
      }
      if (!*pc) {
        if (had_account)
          OVIST_LOG_WARN(kTarget, fmt::format("settings scope {} was missing; rebuilt it", "pc"), {"from", from});
        if (auto w = write_scope_row(conn, "pc", json::to_json(built.pc), at); !w) return std::unexpected(w.error());
        *pc = std::move(built.pc);
      }
      if (auto d = conn.exec("DELETE FROM settings"); !d) return std::unexpected(std::move(d.error()));
    }
  }

  if (ps::upgrade_pc_scope(**pc) && !pc_unstored) {
    if (auto w = write_scope_row(conn, "pc", json::to_json(**pc), ovist_protocol::now_ms()); !w)
      return std::unexpected(w.error());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(std::move(c.error()));
  return Restored{*device, ps::Scopes{std::move(**account), std::move(**pc)}, UnixMillis(account_at)};
}

}  // namespace

ovist_runtime::Task<LibraryResult<Restored>> restore_scopes(const Library& lib, std::filesystem::path library_dir) {
  return lib.call([dir = std::move(library_dir)](Db& db) { return restore(db.conn, dir); });
}

namespace {

// One transaction: the scopes, the dirty flag, the change log step.
LibraryResult<void> write_scopes(Db& db, const std::optional<std::string>& account_text,
                                 const std::optional<std::string>& pc_text, UnixMillis at, bool mark_account_dirty,
                                 CatalogSync sync) {
  auto tx = Transaction::begin(db.conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (account_text)
    if (auto w = write_scope_row(db.conn, "account", *account_text, at); !w) return w;
  if (pc_text)
    if (auto w = write_scope_row(db.conn, "pc", *pc_text, at); !w) return w;
  if (mark_account_dirty) {
    auto st = db.conn.prepare(
        "INSERT INTO meta (key, value) VALUES ('cloud_account_settings_dirty', '1') ON CONFLICT (key) DO UPDATE "
        "SET value = excluded.value");
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto r = st->run(); !r) return r;
  }
  if (sync == CatalogSync::snapshot) {
    db.changes.set_enabled(true);
    if (auto r = changes::collect_snapshot(db); !r) return r;
    auto st = db.conn.prepare(
        "INSERT INTO meta (key, value) VALUES ('cloud_snapshot', '1') ON CONFLICT (key) DO UPDATE SET value = "
        "excluded.value");
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto r = st->run(); !r) return r;
  } else if (sync == CatalogSync::clear) {
    for (const char* sql : {"DELETE FROM changes", "DELETE FROM meta WHERE key = 'cloud_snapshot'"}) {
      auto st = db.conn.prepare(sql);
      if (!st) return std::unexpected(std::move(st.error()));
      if (auto r = st->run(); !r) return r;
    }
  }
  return tx->commit();
}

}  // namespace

ovist_runtime::Task<LibraryResult<void>> store_scopes(const Library& lib, std::optional<ps::AccountSettings> account,
                                                      std::optional<ps::PcSettings> pc, UnixMillis at,
                                                      bool mark_account_dirty, CatalogSync sync) {
  // The documents become text on the calling task; the body only writes.
  std::optional<std::string> account_text;
  std::optional<std::string> pc_text;
  if (account) account_text = json::to_json(*account);
  if (pc) pc_text = json::to_json(*pc);
  return lib.call([account_text = std::move(account_text), pc_text = std::move(pc_text), at, mark_account_dirty,
                   sync](Db& db) -> LibraryResult<void> {
    const bool was_recording = db.changes.enabled();
    auto written = write_scopes(db, account_text, pc_text, at, mark_account_dirty, sync);
    if (written && sync == CatalogSync::clear) db.changes.set_enabled(false);
    if (!written) db.changes.set_enabled(was_recording);
    return written;
  });
}

ovist_runtime::Task<LibraryResult<void>> write_scope(const Library& lib, ps::PcSettings pc, UnixMillis at) {
  return lib.call([text = json::to_json(pc), at](Db& db) -> LibraryResult<void> {
    LIB_TRY(why, unreadable_scope<ps::PcSettings>(db.conn, "pc", nullptr));
    if (why) {
      OVIST_LOG_INFO(kTarget, "the stored settings scope does not read; it is kept until the settings are saved",
                     {"table", "scoped_settings"}, {"scope", "pc"});
      return {};
    }
    return write_scope_row(db.conn, "pc", text, at);
  });
}

}  // namespace ovist_recorder::library::settings
