// A launch's arguments as the shell reads them for a link of the application's scheme (halvane:),
// whether its own or a second copy's handed over: the program, then the input as its one
// argument. A link taken has the scheme, is the argument as given, and is announced to the pages
// as a JSON list of that one text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "context/config.h"
#include "plugins/deep_link.h"
#include "protocol/json.h"
#include "protocol/text/ascii.h"
#include "support/pieces.h"

namespace plugins = ovist_desktop::plugins;
namespace json = ovist_protocol::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string link(halvane_fuzz::text_of(data, size));
  plugins::DeepLinks links{std::string(ovist_desktop::context::kDeepLinkScheme)};
  const auto payload = links.take({"/opt/halvane/current/halvane", link});
  if (!payload) {
    if (links.current()) std::abort();
    return 0;
  }
  const auto scheme = std::string(ovist_desktop::context::kDeepLinkScheme) + ":";
  if (link.size() < scheme.size() || !ovist_protocol::text::equal_ignoring_ascii_case(link.substr(0, scheme.size()), scheme))
    std::abort();
  const auto announced = json::from_json<std::vector<std::string>>(*payload);
  if (!announced || *announced != std::vector<std::string>{link} || links.current() != link) std::abort();
  return 0;
}
