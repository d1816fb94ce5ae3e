// UUIDs: new ones time-ordered (version 7), written in the 36-character lower-case form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ovist_protocol {

class Uuid {
 public:
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A version-7 UUID: 48 bits of Unix milliseconds, then a 42-bit counter shared by the process
  // (so identifiers sort in the order made, also within one millisecond), then random bits.
  // Any thread may call it.
  static Uuid new_v7();
  // The hyphenated form (either case), its 32 digits alone, or the hyphenated form in braces or
  // after urn:uuid:.
  static std::expected<Uuid, std::string> parse(std::string_view text);

  std::string to_string() const;
  // The 36 characters of the hyphenated form, into `out`.
  void write_text(char* out) const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  int version() const { return bytes_[6] >> 4; }

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ovist_protocol
