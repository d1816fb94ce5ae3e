// Opening the library file and bringing its schema to the current version, and the two small
// readers of the `meta` table. Runs on the database worker thread (or in a test, on its own).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "runtime/files/file_ops.h"
#include "recorder/library/connection.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::library {

// The newest schema version this build knows: the number of migration scripts.
inline constexpr std::int64_t kSchemaVersion = 16;

// Creates the file 0600 when missing (SQLite's -wal and -shm take its mode), opens it, sets WAL
// mode, migrates, and tightens a wider mode of the three files. The connection is closed on any
// failure.
LibraryResult<Connection> open_blocking(const std::filesystem::path& path, files::FileOps& ops);

// Connection settings (foreign keys, busy timeout, synchronous, recursive triggers), then every
// missing script, one transaction each. A newer or negative version fails with `SchemaTooNew`.
LibraryResult<void> migrate(Connection& conn);

// "SELECT value FROM meta WHERE key = ?1": nothing when the key has no row.
LibraryResult<std::optional<std::string>> read_meta(Connection& conn, std::string_view key);

// This PC's id from `device_id`: `Invalid` "the device id is not set" or "id `{}`: {}".
LibraryResult<ovist_protocol::DeviceId> device_id(Connection& conn);

}  // namespace ovist_recorder::library
