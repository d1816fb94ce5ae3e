// What an update feed answers and what its signature names: the release manifest (read for
// this machine's package against a running version), the version texts it holds, and the
// release named in a trusted comment. A version that reads writes back to one that reads equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/manifest.h"
#include "updater/signed_release.h"
#include "updater/version.h"

namespace updater = ovist_desktop::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const updater::Version running = *updater::Version::parse("0.1.2");
  if (const auto release = updater::read_manifest(text, running, updater::target_name()); release && *release) {
    if (!((*release)->version > running)) std::abort();  // only a newer release is offered
  }
  if (const auto v = updater::Version::parse(text)) {
    const auto again = updater::Version::parse(v->text());
    if (!again || *again != *v) std::abort();
  }
  if (const auto named = updater::read_signed_release(text))
    (void)updater::check_signed_release(*named, named->version, named->channel, named->platform, running);
  return 0;
}
