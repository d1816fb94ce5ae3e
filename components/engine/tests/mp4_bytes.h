// MP4 boxes written by hand for the reader's tests: big-endian numbers, plain and full boxes,
// table boxes, and the generated shapes whose cost must follow their size (many tracks over one
// shared `mdat`, a file of nothing but tiny top-level boxes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_engine::testing {

inline std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v)); }
inline std::string u16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string box(std::string_view type, const std::string& payload) {
  return u32(static_cast<std::uint32_t>(payload.size() + 8)) + std::string(type) + payload;
}
inline std::string full(std::string_view type, const std::string& body, std::uint8_t version = 0) {
  return box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + body);
}
inline std::string table(std::string_view type, const std::vector<std::vector<std::uint32_t>>& rows) {
  std::string body = u32(static_cast<std::uint32_t>(rows.size()));
  for (const auto& r : rows)
    for (auto v : r) body += u32(v);
  return full(type, body);
}

// A file of about `file_size` bytes whose `tracks` tracks each claim every byte of one shared
// `mdat` as a 1-byte sample: each track alone fits the file, all of them together hold `tracks`
// times as many samples as it has bytes. With `share`, each track claims its own part instead.
inline std::string tracks_over_one_mdat(std::uint32_t tracks, std::uint32_t file_size, bool share = false) {
  const std::string ftyp = box("ftyp", "isom" + u32(0) + "isom");
  const std::string mvhd = full("mvhd", u32(0) + u32(0) + u32(1000) + u32(0));
  auto trak = [](std::uint32_t id, std::uint32_t samples, std::uint32_t chunk_at) {
    const std::string tkhd = full("tkhd", u32(0) + u32(0) + u32(id) + std::string(60, '\0') + u32(0) + u32(0));
    const std::string mdhd = full("mdhd", u32(0) + u32(0) + u32(48000) + u32(0) + u16(0x55c4) + u16(0));
    const std::string hdlr = full("hdlr", u32(0) + "soun" + std::string(12, '\0') + "A\0");
    const std::string stbl = box("stbl", full("stsd", u32(1) + box("mp4a", std::string(20, 'a'))) +
                                             table("stts", {{samples, 1024}}) + full("stsz", u32(1) + u32(samples)) +
                                             table("stsc", {{1, samples, 1}}) + table("stco", {{chunk_at}}));
    return box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", stbl)));
  };
  // Every trak has the same size whatever its numbers, so the layout is known before they are.
  const std::size_t moov_size = 8 + mvhd.size() + std::size_t{tracks} * trak(1, 1, 1).size();
  const std::size_t mdat_at = ftyp.size() + moov_size;
  const std::uint32_t data = file_size > mdat_at + 8 ? static_cast<std::uint32_t>(file_size - mdat_at - 8) : 1;
  const std::uint32_t each = share ? data / tracks : data;
  std::string moov = mvhd;
  for (std::uint32_t t = 0; t < tracks; ++t)
    moov += trak(t + 1, each, static_cast<std::uint32_t>(mdat_at + 8 + (share ? t * each : 0)));
  return ftyp + box("moov", moov) + box("mdat", std::string(data, 'x'));
}

// `bytes` bytes of empty 8-byte `free` boxes and nothing else.
inline std::string tiny_boxes(std::size_t bytes) {
  const std::string one = u32(8) + "free";
  std::string out;
  out.reserve(bytes);
  while (out.size() + one.size() <= bytes) out += one;
  return out;
}

}  // namespace ovist_engine::testing
