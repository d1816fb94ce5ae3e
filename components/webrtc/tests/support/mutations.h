// A fuzz corpus made on the spot: seeds mutated by a seeded generator (bit flips, byte changes,
// cuts, insertions, repeats and splices), the same inputs on every run. Readers of outside input
// are run over it under ASan and UBSan.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_webrtc::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Calls `read` with `count` mutations of the seeds, and with each seed unchanged.
inline void for_each_mutation(const std::vector<Bytes>& seeds, std::size_t count,
                              const std::function<void(const Bytes&)>& read) {
  std::mt19937 random(20240501);
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  for (const auto& s : seeds) read(s);
  for (std::size_t i = 0; i < count; ++i) {
    Bytes b = seeds[below(seeds.size())];
    const std::size_t steps = 1 + below(4);
    for (std::size_t k = 0; k < steps; ++k) {
      switch (below(7)) {
        case 0:
          if (!b.empty()) b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
          break;
        case 1:
          if (!b.empty()) b[below(b.size())] = static_cast<std::uint8_t>(random());
          break;
        case 2:
          if (!b.empty()) {
            const std::size_t at = below(b.size());
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                    b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + below(16))));
          }
          break;
        case 3: {
          const std::size_t at = below(b.size() + 1);
          Bytes extra(1 + below(16));
          for (auto& x : extra) x = static_cast<std::uint8_t>(random());
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
          break;
        }
        case 4:
          if (!b.empty()) {
            const std::size_t at = below(b.size());
            const std::size_t n = 1 + below(std::min<std::size_t>(64, b.size() - at));
            const Bytes piece(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(below(b.size() + 1)), piece.begin(), piece.end());
          }
          break;
        case 5: b.resize(below(b.size() + 1)); break;
        default: {
          const Bytes& other = seeds[below(seeds.size())];
          const std::size_t at = below(other.size() + 1);
          b.resize(below(b.size() + 1));
          b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(at), other.end());
          break;
        }
      }
    }
    read(b);
  }
}

}  // namespace ovist_webrtc::testing
