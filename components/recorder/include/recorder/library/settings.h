// The two settings scopes in the library: the start-up step that restores them (splitting an
// old combined row, or building defaults, for what is missing) and the writes of changed scopes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "protocol/quantities.h"
#include "protocol/settings/settings.h"
#include "recorder/library/library.h"

namespace ovist_recorder::library::settings {

// What the start goes on with.
struct Restored {
  ovist_protocol::DeviceId device_id;
  ovist_protocol::settings::Scopes scopes;
  ovist_protocol::UnixMillis account_updated_at;
};

// The start-up settings step, one transaction: reads or creates `device_id`; keeps the stored
// scopes; builds a missing scope from the old combined row, else from the defaults for
// `library_dir`, stores it and deletes the old row; brings the PC scope up to date and stores it
// again when that changed it. A scope whose row does not read (a value that is no document of
// its scope, a time that is no integer) is logged with its table and scope and goes on from the
// fresh document, written nowhere: its row stays as it is until the user saves. A bad device id
// stops it with `Invalid`; nothing is written then.
ovist_runtime::Task<LibraryResult<Restored>> restore_scopes(const Library& lib, std::filesystem::path library_dir);

// What a settings change does to the cloud's change log: nothing; switch it on with a fresh
// catalog snapshot (`cloud_snapshot` = "1"); or switch it off, deleting every change row and
// `cloud_snapshot`.
enum class CatalogSync { keep, snapshot, clear };

// Writes the given scopes, the flag `cloud_account_settings_dirty` when asked, and the change
// log step, together: a failure writes nothing and leaves the change log as it was.
ovist_runtime::Task<LibraryResult<void>> store_scopes(const Library& lib,
                                                      std::optional<ovist_protocol::settings::AccountSettings> account,
                                                      std::optional<ovist_protocol::settings::PcSettings> pc,
                                                      ovist_protocol::UnixMillis at, bool mark_account_dirty,
                                                      CatalogSync sync = CatalogSync::keep);

// The PC scope as JSON text under "pc", for the recorder's own changes (a volume found, claimed
// or emptied): a stored PC row that does not read is kept, and nothing is written.
ovist_runtime::Task<LibraryResult<void>> write_scope(const Library& lib, ovist_protocol::settings::PcSettings pc,
                                                     ovist_protocol::UnixMillis at);

}  // namespace ovist_recorder::library::settings
