// Two game-state posts (CS2 game-state JSON) as the endpoint reads them one after the other: the
// second is compared with what the first left, the diff's costliest step, since a second post
// chooses how far its counters jump from the first's. The posts are separated by the first NUL
// byte. What the diff gives is held to its caps: at most a round's worth of kills, assists and
// deaths, each kill's weapon name no longer than the longest kept. The process runs under a
// limit of its own on each allocation.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "events/sources/cs2/gsi_diff.h"
#include "events/sources/cs2/gsi_payload.h"

namespace cs2 = ovist_events::sources::cs2::gsi;
namespace observed = ovist_events::engine::observed;

// Appended after the command line's flags, so it wins: no single allocation of 64 MiB or more
// (a diff without caps asks for gigabytes at once for one forged jump). The process as a whole
// keeps the run's limit on its resident memory.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  static char malloc_limit[] = "-malloc_limit_mb=64";
  args.push_back(malloc_limit);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view first = input.substr(0, split);
  const std::string_view second = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  cs2::GsiPrevious previous;
  previous.map_names = {{"de_dust2", "Dust II"}};
  if (auto payload = cs2::read_payload(first)) (void)cs2::diff(previous, *payload);
  auto payload = cs2::read_payload(second);
  if (!payload) return 0;
  const auto seen = cs2::diff(previous, *payload);
  std::int64_t counted = 0;
  for (const auto& kind : seen) {
    if (const auto* kill = std::get_if<observed::Kill>(&kind)) {
      ++counted;
      if (kill->weapon && kill->weapon->size() > cs2::kMaxWeaponName) std::abort();
    } else if (std::holds_alternative<observed::Assist>(kind) || std::holds_alternative<observed::Death>(kind)) {
      ++counted;
    }
  }
  if (counted > 3 * cs2::kMaxCountPerPost) std::abort();
  return 0;
}
