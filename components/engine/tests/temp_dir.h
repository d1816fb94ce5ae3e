// A fresh folder under the system's temporary folder, removed with the object.
#pragma once

#include "support/temp_dir.h"

namespace ovist_engine::testing {

using ovist_runtime::testing::TempDir;

}  // namespace ovist_engine::testing
