// Cutting a log tail's bytes into lines.
#include "events/sources/logtail/line_cutter.h"

#include "protocol/text/utf8.h"

namespace ovist_events::sources::logtail {
namespace {

// Cuts bytes that arrive in pieces of any size into lines, keeping an unfinished line in pending_
// until its newline comes. A line over max_line_ is dropped whole, with skipping_ carried across
// pushes until that newline. Decoding waits for the complete line, so a character split between
// two pushes stays intact.
std::string finish_line(std::string_view raw) {
  std::string line = ovist_protocol::text::lossy_utf8(raw);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

LineCutter::Cut LineCutter::push(std::string_view bytes) {
  Cut out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto nl = bytes.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    const std::string_view piece = bytes.substr(at, end - at);
    // With a limit of 10, 6 pending bytes and a piece of 5 drop the line; skipping_ then keeps it
    // from being counted twice.
    if (!skipping_ && pending_.size() + piece.size() > max_line_) {
      skipping_ = true;
      pending_.clear();
      ++out.dropped;
    }
    if (nl == std::string_view::npos) {
      if (!skipping_) pending_.append(piece);
      break;
    }
    if (skipping_) {
      skipping_ = false;
    } else if (pending_.empty()) {
      out.lines.push_back(finish_line(bytes.substr(at, nl + 1 - at)));
    } else {
      pending_.append(bytes.substr(at, nl + 1 - at));
      out.lines.push_back(finish_line(pending_));
      pending_.clear();
    }
    at = nl + 1;
  }
  return out;
}

void LineCutter::clear() {
  pending_.clear();
  skipping_ = false;
}

}  // namespace ovist_events::sources::logtail
