// The texts the recorder stores on a transfer that its tests compare with, written out as a
// person reads them.
#pragma once

#include <string_view>

namespace ovist_recorder::testing {

// A move the recorder stopped at a restart: its failure, until it runs again.
inline constexpr std::string_view kInterruptedMoveFailure = "a restart interrupted the move; it starts again";

}  // namespace ovist_recorder::testing
