// The library file: created private, opened in WAL mode, migrated one script per transaction.
#include "recorder/library/open.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <string>

#include "recorder/library/sql.h"
#include "schema.h"

namespace ovist_recorder::library {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr int kBusyTimeoutMs = 5000;

LibraryError io_failure(const std::filesystem::path& path, const files::IoError& e) {
  return LibraryError::sqlite(fmt::format("unable to open database file {}: {}", path.string(), e.message));
}

// The file exists, 0600 when we made it, before SQLite sees its name.
LibraryResult<void> create_private(const std::filesystem::path& path, files::FileOps& ops) {
  auto fd = ops.create_new(path, kFileMode);
  if (!fd) {
    if (fd.error().kind == files::IoError::Kind::already_exists) return {};
    return std::unexpected(io_failure(path, fd.error()));
  }
  if (auto closed = ops.close(*fd); !closed) return std::unexpected(io_failure(path, closed.error()));
  return {};
}

// Drops group and other bits from the file and its companions, where present, and refuses one
// that is no regular file by its name (a link there is refused by the open, a FIFO or a device
// here): SQLite would open it and fail every write after with "disk I/O error". Runs before
// SQLite opens them: closing any descriptor of a file drops every POSIX lock this process holds
// on it, so opening them beside a live connection would silently release SQLite's locks.
LibraryResult<void> tighten(const std::filesystem::path& path, files::FileOps& ops) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = path.string() + suffix;
    auto fd = ops.open_read(file);
    if (!fd) {
      if (fd.error().kind == files::IoError::Kind::not_found) continue;
      return std::unexpected(io_failure(file, fd.error()));
    }
    auto tightened = [&]() -> files::IoResult<void> {
      auto st = ops.status(*fd);
      if (!st) return std::unexpected(st.error());
      if (st->type != files::FileStatus::Type::regular) return std::unexpected(files::IoError::not_regular_file(file));
      if ((st->mode & 0077) == 0) return {};
      return ops.set_mode(*fd, st->mode & 0700);
    }();
    (void)ops.close(*fd);
    if (!tightened) return std::unexpected(io_failure(file, tightened.error()));
  }
  return {};
}

LibraryResult<std::int64_t> user_version(Connection& conn) {
  auto st = conn.prepare("PRAGMA user_version");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();  // one row: by its key
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(LibraryError::sqlite("Query returned no rows"));
  return sql::int_column(*st, 0);
}

LibraryResult<void> run_script(Connection& conn, std::int64_t number, std::string_view script) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  if (auto r = conn.exec(script); !r) return r;  // the transaction rolls back as it goes
  if (auto r = conn.exec(fmt::format("PRAGMA user_version = {}", number)); !r) return r;
  return tx->commit();
}

}  // namespace

LibraryResult<Connection> open_blocking(const std::filesystem::path& path, files::FileOps& ops) {
  if (auto made = create_private(path, ops); !made) return std::unexpected(std::move(made.error()));
  // New -wal and -shm files take the main file's mode; older ones are tightened here.
  if (auto r = tighten(path, ops); !r) return std::unexpected(std::move(r.error()));
  auto conn = Connection::open_file(path);
  if (!conn) return conn;
  if (auto r = conn->exec("PRAGMA journal_mode = WAL"); !r) return std::unexpected(std::move(r.error()));
  if (auto r = migrate(*conn); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

static_assert(kSchemaVersion == schema::kVersion, "every version has its migration script");

LibraryResult<void> migrate(Connection& conn) {
  if (auto r = conn.exec("PRAGMA foreign_keys = ON"); !r) return r;
  sqlite3_busy_timeout(conn.raw(), kBusyTimeoutMs);
  // Debian builds recursive triggers on; the schema's triggers are written for them off.
  // Deleted content is overwritten, so a replaced secret leaves no old copy in the file.
  if (auto r = conn.exec("PRAGMA synchronous = FULL; PRAGMA recursive_triggers = OFF; PRAGMA secure_delete = ON");
      !r)
    return r;
  auto version = user_version(conn);
  if (!version) return std::unexpected(std::move(version.error()));
  if (static_cast<std::uint64_t>(*version) > static_cast<std::uint64_t>(kSchemaVersion))
    return std::unexpected(LibraryError::schema_too_new(*version, kSchemaVersion));
  const auto& scripts = schema::migrations();
  for (std::int64_t n = *version + 1; n <= kSchemaVersion; ++n) {
    if (auto r = run_script(conn, n, scripts[static_cast<std::size_t>(n - 1)]); !r) return r;
  }
  return {};
}

LibraryResult<std::optional<std::string>> read_meta(Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT value FROM meta WHERE key = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = sql::bind(*st, 1, key); !b) return std::unexpected(std::move(b.error()));
  auto row = st->step();  // one row: by its key
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  auto text = sql::text_column(*st, 0);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

LibraryResult<ovist_protocol::DeviceId> device_id(Connection& conn) {
  auto stored = read_meta(conn, "device_id");
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(LibraryError::invalid("the device id is not set"));
  auto id = parse_id(**stored);
  if (!id) return std::unexpected(std::move(id.error()));
  return ovist_protocol::DeviceId{*id};
}

}  // namespace ovist_recorder::library
