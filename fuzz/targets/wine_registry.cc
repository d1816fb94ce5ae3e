// A Wine prefix's registry files, system.reg and user.reg (two pieces of the input, split at the
// first NUL), read as the installed-games scan reads them: through the prefix with the files'
// size cap, then looked up by the registry launchers (GOG, Ubisoft, and the uninstall keys of EA
// and Blizzard), their Windows paths mapped into the prefix.
#include <cstdint>
#include <string_view>

#include "recorder/installed/sources/launchers.h"
#include "recorder/installed/sources/registry.h"
#include "support/pieces.h"
#include "support/scratch_folder.h"

namespace installed = ovist_recorder::installed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& scratch = halvane_fuzz::scratch();
  scratch.clear();
  const auto files = halvane_fuzz::pieces(halvane_fuzz::text_of(data, size), std::string_view("\0", 1), 2);
  scratch.write("prefix/system.reg", files[0]);
  if (files.size() > 1) scratch.write("prefix/user.reg", files[1]);
  const auto prefix = scratch.root() / "prefix";
  const auto registry = installed::registry::Registry::of_prefix(prefix);
  // No launcher's own list in the configuration folder: only the registry speaks.
  (void)installed::registry_games(registry, prefix, scratch.root() / "config");
  return 0;
}
