// The JSON engine's entry points: read a whole text or a buffered value into a record, write a
// record compact or indented, and give its diagnostic form.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json/codec.h"
#include "protocol/json/enum.h"
#include "protocol/json/error.h"
#include "protocol/json/newtype.h"
#include "protocol/json/record.h"
#include "protocol/json/tagged.h"
#include "protocol/json/text_source.h"
#include "protocol/json/value.h"
#include "protocol/json/value_source.h"
#include "protocol/json/writer.h"

namespace ovist_protocol::json {

// Reads one whole JSON text; only whitespace may follow the value.
template <class T>
Result<T> from_json(std::string_view text) {
  TextSource s(text);
  auto v = Codec<T>::read(s);
  if (!v) return v;
  if (auto e = s.end(); !e) return std::unexpected(std::move(e.error()));
  return v;
}

// Reads a buffered value, taking it over. Faults carry no position.
template <class T>
Result<T> from_value(Value v) {
  ValueSource s(v);
  return Codec<T>::read(s);
}

template <class T>
void write(Writer& w, const T& v) { Codec<T>::write(w, v); }

// Compact form: no whitespace between tokens.
template <class T>
std::string to_json(const T& v) {
  Writer w;
  Codec<T>::write(w, v);
  return std::move(w).text();
}

// Indented form: two spaces a level, "name": value, no final line break.
template <class T>
std::string to_json_pretty(const T& v) {
  Writer w(Writer::Style::pretty);
  Codec<T>::write(w, v);
  return std::move(w).text();
}

// The one-line diagnostic form for people and log lines.
template <class T>
std::string debug_form(const T& v) {
  std::string out;
  Codec<T>::debug(out, v);
  return out;
}

}  // namespace ovist_protocol::json
