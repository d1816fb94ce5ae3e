// The stored cloud link: read by the daemon start (url and token both present, else none),
// written by pairing and removed by unlinking, each in one transaction.
#pragma once

#include <optional>
#include <string>

#include "recorder/library/library.h"

namespace ovist_recorder::library::cloud_link {

struct CloudLink {
  std::string url;
  std::string token;       // in the clear, for this run only
  std::string ingest_url;  // `cloud_url` when no ingest url is stored
};

// Reads `cloud_url` and `cloud_token`, and `cloud_ingest_url` only when both are present. A
// protected token whose key is gone reads as no link.
ovist_runtime::Task<LibraryResult<std::optional<CloudLink>>> read(Library lib);

// Stores `cloud_url` and `cloud_ingest_url` (both `url`) and `cloud_token` (protected), and
// deletes `cloud_feed_cursor`, `cloud_account_settings_dirty` and `cloud_role_dirty`. A failure
// writes nothing.
ovist_runtime::Task<LibraryResult<void>> store(Library lib, std::string url, std::string token);

// Deletes every key of the link and of its catalog sync, and every change row, then switches
// change recording off. A failure deletes nothing and leaves the switch as it was.
ovist_runtime::Task<LibraryResult<void>> remove(Library lib);

}  // namespace ovist_recorder::library::cloud_link
