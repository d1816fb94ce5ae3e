// Lookup and decompression of the asset table.
#include "assets/table.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace ovist_desktop::assets {

std::optional<std::string> Table::get(std::string_view key) const {
  // The first entry with the key decides: if its data fails to decompress, the answer is none and
  // no later duplicate is tried.
  for (const auto& e : entries_) {
    if (e.key != key) continue;
    std::string out(e.original_size, '\0');
    std::size_t size = out.size();
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
    // `size` goes in as the buffer's room and comes back as the bytes written. A stream longer
    // than `original_size` fails for lack of room, a shorter one is caught by the comparison.
    if (BrotliDecoderDecompress(e.size, e.data, &size, dst) != BROTLI_DECODER_RESULT_SUCCESS || size != e.original_size)
      return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::vector<std::string> Table::hashes_for(std::string_view) const { return script_hashes_; }

std::string compress(std::string_view data, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  // `size` now holds the encoded length, so this cuts off the unused room.
  out.resize(size);
  return out;
}

}  // namespace ovist_desktop::assets
