// Text from outside the process (a recorder's error reply) made safe to print on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace ovist_recorder::text {

// `text` with every control character (C0, DEL, C1) written as \u{hex}, e.g. ESC as \u{1b}, so
// nothing in it can move the cursor, ring the bell or start an escape sequence. A byte that
// starts no well-formed UTF-8 sequence becomes U+FFFD.
std::string for_terminal(std::string_view text);

}  // namespace ovist_recorder::text
