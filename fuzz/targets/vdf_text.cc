// Valve's KeyValues text, as both of its readers take it: the game events' (Steam's library list
// and app manifests, for the game-state integration's folder) and the installed games' (library
// lists and app manifests, for the Steam source). Each reads the input whole, then what it does
// with a read document: the library folders of a list, the fields of a manifest.
#include <cstdint>
#include <string_view>

#include "events/sources/cs2/keyvalues.h"
#include "events/sources/cs2/steam.h"
#include "recorder/installed/sources/steam.h"
#include "recorder/installed/vdf.h"
#include "support/pieces.h"

namespace events_vdf = ovist_events::vdf;
namespace installed = ovist_recorder::installed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = halvane_fuzz::text_of(data, size);

  if (const auto doc = events_vdf::parse(text)) {
    if (const auto* root = events_vdf::find(*doc, "libraryfolders"); root && root->value.object())
      for (const auto& entry : *root->value.object()) (void)ovist_events::sources::cs2::library_folder(entry);
    if (const auto* state = events_vdf::find(*doc, "AppState"); state && state->value.object())
      (void)events_vdf::find(*state->value.object(), "installdir");
  }

  if (const auto doc = installed::vdf::parse(text); !doc) (void)doc.error().display();
  (void)installed::steam::parse_library_list(text);
  if (const auto manifest = installed::steam::parse_manifest(text); !manifest) (void)manifest.error().display();
  return 0;
}
