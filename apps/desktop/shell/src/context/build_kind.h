// Release or development, fixed when the program is built (-DHALVANE_DEVELOPMENT=ON).
#pragma once

#include "recorder/connection.h"

namespace ovist_desktop::context {

recorder::BuildKind build_kind();

}  // namespace ovist_desktop::context
