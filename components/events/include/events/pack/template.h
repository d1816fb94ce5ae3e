// Event and title templates: text with named placeholders such as "{round}", parsed once when a
// pack is read and rendered with a rule's captures when it fires.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/toml/error.h"
#include "protocol/toml/value.h"

namespace ovist_events::templates {

struct TemplatePart {
  enum class Kind : std::uint8_t { literal, capture };
  Kind kind;
  std::string text;  // the literal text, or the capture's name
  bool operator==(const TemplatePart&) const = default;
};

// Literal parts are never empty nor adjacent; an empty text has no parts.
struct TextTemplate {
  std::vector<TemplatePart> parts;
  bool operator==(const TextTemplate&) const = default;
};

// A literal number or the name of one capture.
struct NumberTemplate {
  std::variant<std::uint32_t, std::string> value;
  bool operator==(const NumberTemplate&) const = default;
};

using Captures = std::map<std::string, std::string, std::less<>>;

struct RenderError {
  enum class Kind : std::uint8_t { missing_capture, not_whole_number };
  Kind kind;
  std::string name;
  std::string value;  // not_whole_number: the captured text, untrimmed
  // "capture `{}` is missing" / "capture `{}` = "…" is not a whole number"
  std::string message() const;
  bool operator==(const RenderError&) const = default;
};

// Splits a template text; fails with "unclosed brace in …", "empty placeholder in …",
// "invalid character '…' in placeholder of …" or "unmatched closing brace in …; double it for a
// literal brace", the text shown quoted.
std::expected<TextTemplate, std::string> check_format(std::string_view text);
// The name of the one placeholder that makes up the whole text.
std::expected<std::string, std::string> check_single_placeholder(std::string_view text);

// Readers of template fields: a string checked as above, or for numbers also an integer from 0
// to 4294967295. Faults are positioned at the value.
ovist_protocol::toml::Result<TextTemplate> parse_text_field(const ovist_protocol::toml::Value& v);
ovist_protocol::toml::Result<NumberTemplate> parse_number_field(const ovist_protocol::toml::Value& v);

// Captured texts are trimmed of Unicode white space when they are put in.
std::expected<std::string, RenderError> render_text(const TextTemplate& t, const Captures& captures);
std::expected<std::uint32_t, RenderError> render_number(const NumberTemplate& t, const Captures& captures);

}  // namespace ovist_events::templates
