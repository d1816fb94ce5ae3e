// Reading a release feed's manifest.
#include "updater/manifest.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "protocol/json.h"

namespace ovist_desktop::updater {

namespace json = ovist_protocol::json;

namespace {

// Turns a feed's JSON into a release to install, or into nothing when the running version is
// current. `read_manifest` walks the document through two lookup helpers that answer null for a
// missing member or a wrong type, so malformed input ends in an error message. The version is
// judged before the package, so a release that isn't newer is no error even when it has no package
// for this machine.
const json::Value* member(const json::Value& v, std::string_view name) {
  const auto* obj = v.get<json::Object>();
  if (!obj) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& [k, m] : *obj)
    if (k == name) found = &m;  // the last of repeated names
  return found;
}

const std::string* text_member(const json::Value& v, std::string_view name) {
  const auto* m = member(v, name);
  return m ? m->get<std::string>() : nullptr;
}

}  // namespace

// Settled at compile time by the architecture built for, so a 32-bit build on a 64-bit machine
// still asks for the 32-bit package.
std::string_view target_name() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const Version& running, std::string_view target) {
  auto doc = json::from_json<json::Value>(body);
  if (!doc) return std::unexpected(fmt::format("the update feed's answer isn't JSON: {}", doc.error().display()));
  if (!doc->get<json::Object>()) return std::unexpected(std::string("the update feed's answer isn't a release manifest"));
  const std::string* version_text = text_member(*doc, "version");
  if (!version_text) return std::unexpected(std::string("the update feed's release has no version"));
  auto version = Version::parse(*version_text);
  if (!version) return std::unexpected(fmt::format("the update feed's version {} isn't a semantic version", *version_text));
  // An equal version also counts as nothing new.
  if (*version <= running) return std::nullopt;

  const json::Value* entry = nullptr;
  if (const auto* platforms = member(*doc, "platforms")) entry = member(*platforms, target);
  // A manifest may describe a single package at its top level. That form is used only when
  // "platforms" has no entry for `target`; an entry that is there but incomplete fails below
  // instead.
  if (!entry && text_member(*doc, "url")) entry = &*doc;
  if (!entry) return std::unexpected(fmt::format("the update feed has no package for {}", target));
  const std::string* url = text_member(*entry, "url");
  const std::string* signature = text_member(*entry, "signature");
  if (!url || !signature) return std::unexpected(fmt::format("the update feed's package for {} lacks its url or signature", target));
  if (!is_https_url(*url)) return std::unexpected(std::string("the update package's address isn't an https URL"));
  // The strings are copied because `url` and `signature` point into `doc`, which ends with this
  // function. `channel` keeps its default, since the feed's release line isn't known here.
  return Release{std::move(*version), *url, *signature};
}

bool is_https_url(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  // The authority test refuses text such as "https:file", which parses as an absolute URI but
  // names no host.
  return u && u->scheme_id() == boost::urls::scheme::https && u->has_authority();
}

}  // namespace ovist_desktop::updater
