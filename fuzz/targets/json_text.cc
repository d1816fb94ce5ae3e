// The JSON writer over any bytes: names from the machine (folders, window titles, registry values)
// reach it unchecked, so whatever it is given it writes valid UTF-8 that reads back as the text it
// was given, with U+FFFD for each byte that starts no well-formed sequence. The input's pieces
// between NUL bytes are written as member names and values of one object.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "protocol/json.h"
#include "protocol/text/utf8.h"
#include "support/pieces.h"

namespace json = ovist_protocol::json;
namespace text = ovist_protocol::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = halvane_fuzz::pieces(halvane_fuzz::text_of(data, size), std::string_view("\0", 1), 64);
  json::Writer w(size % 2 == 0 ? json::Writer::Style::compact : json::Writer::Style::pretty);
  w.begin_object();
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    w.key(parts[i]);
    w.string(parts[i + 1]);
    expected.insert_or_assign(text::lossy_utf8(parts[i]), text::lossy_utf8(parts[i + 1]));
  }
  w.end_object();
  if (!text::valid_utf8(w.text())) std::abort();
  const auto back = json::from_json<std::map<std::string, std::string>>(w.text());
  if (!back || *back != expected) std::abort();
  return 0;
}
