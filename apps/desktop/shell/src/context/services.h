// The outside services this build talks to, fixed when it is built (CMake cache settings):
// the Halvane Cloud origin and the update feed with its public key. The program links them
// (halvane_services); a test's program may link its own. Any thread.
#pragma once

#include <string_view>

namespace ovist_desktop::context {

// HALVANE_CLOUD_ORIGIN; OVIST_CLOUD_URL replaces it for one run.
std::string_view builtin_cloud_origin();
// HALVANE_UPDATE_ENDPOINT: an https template ending "/{channel}/latest.json".
std::string_view builtin_update_endpoint();
// HALVANE_UPDATE_KEY: a minisign public key in base64; empty when the build has none.
std::string_view builtin_update_key();

}  // namespace ovist_desktop::context
