// The stored cloud link, as the daemon start reads it: url and token both present, else none.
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

}  // namespace ovist_recorder::library::cloud_link
