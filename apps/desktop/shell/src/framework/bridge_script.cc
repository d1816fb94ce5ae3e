// The page side of the bridge. Calls travel as JSON text through the script message handler
// with reply; the reply is JSON text too: {"ok": value} or {"err": "failure text"}, and a
// failure rejects with the text itself. Events arrive through __HALVANE_DELIVER__, which the
// shell calls only for events the page listens to.
#include "framework/bridge_script.h"

#include <fmt/format.h>

namespace ovist_desktop::framework {

namespace {

// Builds the script for one window's page by putting the window's label, quoted by js_string, into
// a fixed JavaScript template. In the page, invoke posts a command as JSON text and unwraps the
// reply; listen gets an id from the shell and files the handler under it, and deliver runs the
// handlers whose event name matches. Both window properties are defined as neither writable nor
// configurable, so page code can't replace them, and the first check makes a second run in the
// same window do nothing. The drag and link listeners send through the same invoke and drop its
// failures.
constexpr std::string_view kScript = R"js((() => {
  if (window.__HALVANE_SHELL__) return;
  const label = %LABEL%;
  const channel = window.webkit.messageHandlers.halvane;
  const handlers = new Map();
  const invoke = (command, args) =>
    channel.postMessage(JSON.stringify({ command: String(command), args: args ?? {} })).then((text) => {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
      return reply.ok ?? null;
    });
  const listen = async (event, handler) => {
    const id = await invoke("plugin:event|listen", { event: String(event) });
    handlers.set(id, { event: String(event), handler });
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      handlers.delete(id);
      invoke("plugin:event|unlisten", { event: String(event), eventId: id }).catch(() => {});
    };
  };
  const deliver = (event, payload) => {
    for (const entry of [...handlers.values()]) {
      if (entry.event !== event) continue;
      try {
        entry.handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  Object.defineProperty(window, "__HALVANE_SHELL__", { value: Object.freeze({ label, invoke, listen }) });
  Object.defineProperty(window, "__HALVANE_DELIVER__", { value: deliver });

  // The window bar's drag marker: a primary press on the marked element itself moves the
  // window, a double press maximizes or restores it.
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute("data-tauri-drag-region")) return;
    e.preventDefault();
    invoke(e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging").catch(() => {});
  });

  // Links meant for another window open in the system's browser.
  const OUTSIDE = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!link) return;
    const target = link.target || document.querySelector("base[target]")?.target || "";
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!OUTSIDE.has(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();)js";

}  // namespace

// Goes byte by byte, so UTF-8 text passes through unchanged apart from the two separators handled
// below. The result already has its quotes: callers insert it as it is.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned matters here: where char is signed, a byte such as 0xE2 would be negative, pass the
    // test for control characters and never match the separator test.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. The length test keeps the
          // look-ahead inside the text, and a sequence cut off at the end is copied like other
          // bytes.
          out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two trailing bytes the escape already covers; the loop's own step passes the
          // lead byte.
          i += 2;
        } else if (c == '<') {
          out += "\\u003c";  // never closes a script element
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string bridge_script(std::string_view label) {
  std::string out(kScript);
  const std::string_view marker = "%LABEL%";
  // For the label main the template's line becomes const label = "main"; with the quotes coming
  // from js_string. The template must keep its marker, because replace throws std::out_of_range
  // when find returns npos.
  out.replace(out.find(marker), marker.size(), js_string(label));
  return out;
}

}  // namespace ovist_desktop::framework
