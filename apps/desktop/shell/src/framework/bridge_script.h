// The user script that gives each window's page its shell bridge (window.__HALVANE_SHELL__),
// the drag marker of the window bar and the rule that opens outside links in the browser.
#pragma once

#include <string>
#include <string_view>

namespace ovist_desktop::framework {

// The script for the window of this label; the name of its message handler is "halvane".
std::string bridge_script(std::string_view label);

// A JavaScript string literal of `text` (JSON quoting; U+2028 and U+2029 escaped too).
std::string js_string(std::string_view text);

}  // namespace ovist_desktop::framework
