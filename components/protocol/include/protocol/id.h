// Record identifiers: each a type of its own around one UUID, written as its 36-character text.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/json/codec.h"
#include "protocol/uuid.h"

namespace ovist_protocol {

// Gives each kind of record its own identifier type over the same UUID representation. `Tag` is
// never stored; it only keeps the types apart, so a clip identifier can't be passed where a
// session identifier is expected, and supplies the name for the diagnostic form. Text enters
// through `parse`, which the JSON codec also uses, and the hash and comparisons work on the UUID
// alone.
template <class Tag>
struct Id {
  Uuid uuid;

  // A new, time-ordered identifier.
  static Id generate() { return Id{Uuid::new_v7()}; }
  static std::expected<Id, std::string> parse(std::string_view text) {
    auto u = Uuid::parse(text);
    if (!u) return std::unexpected(std::move(u.error()));
    return Id{*u};
  }
  std::string to_string() const { return uuid.to_string(); }

  auto operator<=>(const Id&) const = default;
  bool operator==(const Id&) const = default;
};

// For `SessionId` this defines `SessionIdTag`, with `kName` "SessionId", and the alias `SessionId`
// for `Id<SessionIdTag>`.
#define OVIST_ID_TAG(NAME) \
  struct NAME##Tag {       \
    static constexpr std::string_view kName = #NAME; \
  };                       \
  using NAME = Id<NAME##Tag>;

OVIST_ID_TAG(SessionId)
OVIST_ID_TAG(ClipId)
OVIST_ID_TAG(JobId)
OVIST_ID_TAG(TransferId)
OVIST_ID_TAG(DeviceId)
OVIST_ID_TAG(VolumeId)
OVIST_ID_TAG(ArchiveId)
OVIST_ID_TAG(PlaybackId)
OVIST_ID_TAG(AudioTestId)
OVIST_ID_TAG(MuteRangeId)
#undef OVIST_ID_TAG

}  // namespace ovist_protocol

template <class Tag>
struct std::hash<ovist_protocol::Id<Tag>> {
  std::size_t operator()(const ovist_protocol::Id<Tag>& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    // Xor comes before the multiply, so every byte affects the later steps; the unsigned product
    // wraps, which is well defined. Equal identifiers have equal bytes and so equal hashes.
    for (auto b : id.uuid.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};

namespace ovist_protocol::json {

template <class Tag>
struct Codec<Id<Tag>> {
  using T = Id<Tag>;
  template <Source S>
  static Result<T> read(S& s) {
    auto text = s.read_string_view("a formatted UUID string");
    if (!text) return std::unexpected(std::move(text.error()));
    auto id = T::parse(*text);
    // `locate` runs on the source being read, so a malformed UUID is reported as a read error like
    // the others.
    if (!id) return std::unexpected(s.locate(fault::custom("UUID parsing failed: " + id.error())));
    return *id;
  }
  static void write(Writer& w, const T& v) {
    // The text is 32 hex digits and 4 hyphens, which fills the array and leaves no room for a
    // terminator; hence the explicit length below.
    char text[36];
    v.uuid.write_text(text);
    w.string(std::string_view(text, sizeof text));
  }
  static void debug(std::string& out, const T& v) {
    out += Tag::kName;
    out += '(';
    out += v.to_string();
    out += ')';
  }
};

}  // namespace ovist_protocol::json
