// What the diagnostics report says about this build and this machine.
#pragma once

#include <string>
#include <string_view>

namespace ovist_recorder {

// The recorder's version.
inline constexpr std::string_view kAppVersion = "0.1.2";

// The operating system's name in lower case and the processor family, joined by one blank
// ("linux x86_64"), as uname reports them; "unknown" when it cannot tell.
std::string os_description();

}  // namespace ovist_recorder
