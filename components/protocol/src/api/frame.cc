#include "protocol/api/frame.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <optional>
#include <string>

#include "protocol/api/command_caps.h"
#include "protocol/api/command_texts.h"

namespace ovist_protocol::api {

namespace {

// The members of a frame read only for its `id`: every other member, and every id that is not
// a number, is passed over without being buffered.
struct IdLookup {
  std::optional<std::uint32_t> id;

  int match(std::string_view name) const { return name == "id" ? 0 : -1; }
  // A repeated id is no fault here: the last one given counts.
  bool seen(std::size_t) const { return false; }
  json::Result<void> read(std::size_t, json::TextSource& s) {
    auto n = s.read_number_or_skip();
    if (!n) return std::unexpected(std::move(n.error()));
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    id.reset();
    if (*n && (*n)->cls == json::Number::Class::unsigned_int && (*n)->u <= kMax)
      id = static_cast<std::uint32_t>((*n)->u);
    return {};
  }
  json::Result<void> finish() { return {}; }
  // An array is not an object: it has no id.
  json::Result<void> finish_positional(std::size_t) { return json::fail("not an object"); }
};

// The `id` of a frame that did not read as a ClientMessage, when the text is one JSON object
// whose `id` (the last one given) is a whole number that fits 32 bits.
std::optional<std::uint32_t> readable_id(std::string_view text) {
  json::TextSource s(text);
  IdLookup lookup;
  if (!s.read_struct(json::StructInfo{"ClientMessage", {}, 0}, lookup)) return std::nullopt;
  if (!s.end()) return std::nullopt;
  return lookup.id;
}

ServerMessage bad_request(std::uint32_t id, std::string fault) {
  return ServerMessage::err(id, ApiError{ErrorCode::bad_request, "invalid command: " + fault});
}

}  // namespace

std::optional<ServerMessage> refusal_of(std::string_view text, const ClientMessage& message) {
  if (auto caps = check_caps(text, message); !caps) return bad_request(message.id, std::move(caps.error()));
  if (auto texts = check_path_texts(message.command); !texts) return bad_request(message.id, std::move(texts.error()));
  return std::nullopt;
}

FrameOutcome read_text_frame(std::string_view text) {
  auto message = ClientMessage::deserialize(text);
  if (message) {
    if (auto refused = refusal_of(text, *message)) return std::move(*refused);
    return std::move(*message);
  }
  if (auto id = readable_id(text)) return bad_request(*id, message.error().display());
  return kNotClientMessage;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a one-letter escape of a member name stands for; 0 when it stands for nothing.
char simple_escape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

}  // namespace

bool OverlongId::end_number() {
  if (number_fits_) id_ = static_cast<std::uint32_t>(number_);
  else id_.reset();
  depth_ = 0;
  in_string_ = false;
  state_ = State::other_value;
  return true;
}

void OverlongId::feed(std::string_view bytes) {
  constexpr std::size_t kKeyKept = 3;  // enough to tell "id" from a longer name
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::dead) return;
    // The bulk of a long frame is the inside of its strings: passed over a stretch at a time.
    if (state_ == State::other_value && in_string_) {
      if (escaped_) {
        escaped_ = false;
        ++i;
        continue;
      }
      const char* at = bytes.data() + i;
      const std::size_t left = bytes.size() - i;
      const void* quote = std::memchr(at, '"', left);
      const void* slash = std::memchr(at, '\\', quote ? static_cast<const char*>(quote) - at : left);
      if (slash) {
        escaped_ = true;
        i = static_cast<std::size_t>(static_cast<const char*>(slash) - bytes.data()) + 1;
      } else if (quote) {
        in_string_ = false;
        i = static_cast<std::size_t>(static_cast<const char*>(quote) - bytes.data()) + 1;
      } else {
        i = bytes.size();
      }
      continue;
    }
    const char c = bytes[i++];
    switch (state_) {
      case State::start:
        if (blank(c)) break;
        state_ = c == '{' ? State::key_wanted : State::dead;
        break;
      case State::key_wanted:
        if (blank(c)) break;
        if (c == '"') {
          key_.clear();
          state_ = State::key;
        } else {
          state_ = c == '}' ? State::done : State::dead;
        }
        break;
      case State::key:
        if (c == '"') state_ = State::colon;
        else if (c == '\\') {
          escape_.clear();
          state_ = State::key_escape;
        } else if (key_.size() < kKeyKept) {
          key_ += c;
        }
        break;
      case State::key_escape:
        if (escape_.empty() && c != 'u') {
          const char stands_for = simple_escape(c);
          if (!stands_for) {
            state_ = State::dead;
            break;
          }
          if (key_.size() < kKeyKept) key_ += stands_for;
          state_ = State::key;
          break;
        }
        if (!escape_.empty() && hex_value(c) < 0) {
          state_ = State::dead;
          break;
        }
        escape_ += c;
        if (escape_.size() == 5) {
          unsigned cp = 0;
          for (std::size_t k = 1; k < 5; ++k) cp = cp * 16 + static_cast<unsigned>(hex_value(escape_[k]));
          // Past ASCII a letter is never one of "id"'s: any other byte stands in for it.
          if (key_.size() < kKeyKept) key_ += cp < 0x80 ? static_cast<char>(cp) : '\x80';
          state_ = State::key;
        }
        break;
      case State::colon:
        if (blank(c)) break;
        state_ = c == ':' ? State::value : State::dead;
        break;
      case State::value:
        if (blank(c)) break;
        if (key_ == "id" && c >= '0' && c <= '9') {
          number_ = static_cast<std::uint64_t>(c - '0');
          number_fits_ = true;
          state_ = State::id_digits;
          break;
        }
        if (key_ == "id") id_.reset();
        depth_ = 0;
        in_string_ = false;
        state_ = State::other_value;
        --i;  // the value's first byte, read as part of it
        break;
      case State::id_digits:
        if (c >= '0' && c <= '9') {
          number_ = number_ * 10 + static_cast<std::uint64_t>(c - '0');
          if (number_ > std::numeric_limits<std::uint32_t>::max()) {
            number_fits_ = false;
            number_ = std::numeric_limits<std::uint32_t>::max();
          }
          break;
        }
        // A fraction or an exponent makes it no whole number.
        if (c == '.' || c == 'e' || c == 'E') number_fits_ = false;
        end_number();
        --i;
        break;
      case State::other_value:
        if (c == '"') in_string_ = true;
        else if (c == '{' || c == '[') ++depth_;
        else if (depth_ > 0 && (c == '}' || c == ']')) --depth_;
        else if (depth_ == 0 && c == ',') state_ = State::key_wanted;
        else if (depth_ == 0 && c == '}') state_ = State::done;
        else if (depth_ == 0 && c == ']') state_ = State::dead;
        break;
      case State::done:
        if (!blank(c)) state_ = State::dead;
        break;
      case State::dead:
        break;
    }
  }
}

FrameOutcome overlong_frame(std::optional<std::uint32_t> id) {
  if (!id) return kOverlongFrame;
  return bad_request(*id, fmt::format("command is longer than {} bytes", kCommandBytes));
}

}  // namespace ovist_protocol::api
