// What the diagnostics report says about this build and this machine.
#pragma once

#include <string>
#include <string_view>

#include "recorder/version.h"

namespace ovist_recorder {

// The operating system's name in lower case and the processor family, joined by one blank
// ("linux x86_64"), as uname reports them; "unknown" when it cannot tell.
std::string os_description();

}  // namespace ovist_recorder
