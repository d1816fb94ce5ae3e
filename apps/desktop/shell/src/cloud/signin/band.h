// The sign-in pages' band picture. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace ovist_desktop::cloud::signin {

std::string_view band_jpeg();
// Standard base64 with padding.
const std::string& band_base64();

}  // namespace ovist_desktop::cloud::signin
