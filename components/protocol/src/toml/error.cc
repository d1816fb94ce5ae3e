// Rendering of TOML faults against their document: line and character column of the span's
// start, the line itself and carets under the span.
#include "protocol/toml/error.h"

#include <fmt/format.h>

namespace ovist_protocol::toml {
namespace {

// Turns a byte span into a message that quotes the first line of the span. Columns and carets
// count characters by skipping continuation bytes, while all offsets stay in bytes. Error::display
// uses this rendering when it has both document and span, and otherwise names the key path, as in
// `a.b`.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += !continuation(c);
  return n;
}

}  // namespace

std::string render(std::string_view doc, Span span, std::string_view message) {
  std::size_t bom = doc.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::size_t at = std::min(std::max(span.start, bom), doc.size());
  std::size_t end = std::min(std::max(span.end, at), doc.size());
  // Searching from at - 1 keeps a fault on a newline in the line which that newline ends.
  std::size_t line_start = at == 0 ? std::string_view::npos : doc.rfind('\n', at - 1);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line_no = 1;
  for (std::size_t i = 0; i < line_start; ++i) line_no += doc[i] == '\n';
  std::size_t line_end = doc.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = doc.size();
  std::size_t text_start = line_start == 0 ? bom : line_start;
  std::string_view line = doc.substr(text_start, line_end - text_start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t column = chars(doc.substr(text_start, at - text_start)) + 1;
  // A span over several lines is marked only to the end of its first; an empty one still gets one
  // caret.
  std::size_t caret_end = std::min(end, text_start + line.size());
  std::size_t carets = caret_end > at ? chars(doc.substr(at, caret_end - at)) : 0;
  if (carets == 0) carets = 1;
  std::string gutter(fmt::formatted_size("{}", line_no) + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", line_no, column,
                     gutter, line_no, line, gutter, std::string(column, ' '), std::string(carets, '^'),
                     message);
}

std::string Error::display() const {
  if (document && span.known()) return render(*document, span, message);
  if (path.empty()) return message + "\n";
  std::string keys;
  for (const auto& k : path) {
    if (!keys.empty()) keys += '.';
    keys += k;
  }
  return fmt::format("{}\nin `{}`\n", message, keys);
}

}  // namespace ovist_protocol::toml
