// Origins through Boost.URL, with international host names turned to their ASCII form by
// libidn2 first (Boost.URL reads only ASCII).
#include "cloud/origin.h"

#include <idn2.h>
#include <unistd.h>

#include <cstdlib>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"

namespace ovist_desktop::cloud {

namespace text = ovist_protocol::text;

namespace {

// Compares whole strings, so the caller must pass the host lowered and an IPv6 address in its
// brackets, as validate_origin does before it asks.
bool loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "[::1]" || host == "localhost"; }

// The authority's host in ASCII when it holds other characters; the text unchanged otherwise.
std::optional<std::string> ascii_host(std::string_view text) {
  const auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::string(text);
  const auto start = sep + 3;
  auto end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view authority = text.substr(start, end - start);
  bool ascii = true;
  for (char c : authority)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return std::string(text);
  // Credentials end at the last "@". They are kept in the result, so that validate_origin still
  // sees them and refuses the address.
  const auto at = authority.rfind('@');
  const std::size_t host_at = at == std::string_view::npos ? 0 : at + 1;
  auto colon = authority.find(':', host_at);
  const std::string host(authority.substr(host_at, colon == std::string_view::npos ? std::string_view::npos : colon - host_at));
  char* out = nullptr;
  // Nontransitional processing keeps letters such as "ß" distinct instead of folding them to "ss",
  // and the NFC flag makes composed and decomposed spellings give the same name. A host that IDNA
  // rejects ends as not_a_url in validate_origin.
  if (idn2_to_ascii_8z(host.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) return std::nullopt;
  std::string converted(out);
  idn2_free(out);
  std::string result(text.substr(0, start + host_at));
  result += converted;
  // The offset uses the length of the host as given, not of the converted one, because it indexes
  // the original text.
  result += text.substr(start + host_at + host.size());
  return result;
}

}  // namespace

std::string OriginError::message() const {
  if (kind == Kind::not_a_url) return fmt::format("{} is not a URL", candidate);
  return fmt::format("{} must be an http(s) origin without a path, query or credentials", candidate);
}

std::optional<std::string> trimmed_utf8(std::string_view text) {
  // Blank text gives an empty string, not nullopt, so callers that want a usable value test for
  // both.
  if (!text::valid_utf8(text)) return std::nullopt;
  return std::string(text::trim_white_space(text));
}

std::expected<std::string, OriginError> validate_origin(std::string_view candidate) {
  // Each refusal carries the candidate untouched, so that the message shows what was configured
  // and not a trimmed or converted form.
  auto refuse = [&](OriginError::Kind k) { return std::unexpected(OriginError{k, std::string(candidate)}); };
  auto trimmed = trimmed_utf8(candidate);
  if (!trimmed) return refuse(OriginError::Kind::not_a_url);
  std::string text = std::move(*trimmed);
  while (!text.empty() && text.back() == '/') text.pop_back();
  auto ascii = ascii_host(text);
  if (!ascii) return refuse(OriginError::Kind::not_a_url);
  auto parsed = boost::urls::parse_uri(*ascii);
  if (!parsed) return refuse(OriginError::Kind::not_a_url);
  // The parse result only views the text; the url owns a copy, which normalising can change.
  boost::urls::url u(*parsed);
  u.normalize_scheme();
  const std::string scheme(u.scheme());
  if (scheme != "http" && scheme != "https") return refuse(OriginError::Kind::not_an_origin);
  if (!u.has_authority() || u.encoded_host().empty()) return refuse(OriginError::Kind::not_an_origin);
  if (u.has_userinfo()) return refuse(OriginError::Kind::not_an_origin);
  if (!u.encoded_path().empty() && u.encoded_path() != "/") return refuse(OriginError::Kind::not_an_origin);
  if (u.has_query() || u.has_fragment()) return refuse(OriginError::Kind::not_an_origin);
  // This accessor leaves out the brackets of an IPv6 address, so they are put back for the origin
  // and for the loopback test.
  std::string host = text::ascii_lowered(u.encoded_host_address());
  if (u.host_type() == boost::urls::host_type::ipv6) host = "[" + host + "]";
  // A percent sign left here means an escaped byte or an IPv6 zone, and neither has a place in the
  // plain ASCII host.
  if (host.find('%') != std::string::npos) return refuse(OriginError::Kind::not_an_origin);
  std::string origin = scheme + "://" + host;
  if (u.has_port() && !u.port().empty()) {
    const auto port = u.port_number();
    // port_number() gives 0 when the digits don't fit 16 bits, so ":99999" is told apart from a
    // literal ":0" by the text. A bare ":" never gets here and is dropped.
    if (port == 0 && u.port() != "0") return refuse(OriginError::Kind::not_a_url);
    const bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    if (!default_port) origin += fmt::format(":{}", port);
  }
  if (scheme == "http" && !loopback_host(host)) return refuse(OriginError::Kind::not_an_origin);
  return origin;
}

std::expected<std::string, OriginError> cloud_origin(std::string_view builtin) {
  if (const char* env = std::getenv("OVIST_CLOUD_URL")) {
    // The trimmed copy only decides whether the variable counts. validate_origin gets the raw
    // value and trims it again, which keeps the error's candidate as it was set.
    auto trimmed = trimmed_utf8(env);
    if (trimmed && !trimmed->empty()) return validate_origin(env);
  }
  return validate_origin(builtin);
}

std::string device_name() {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"})
    if (const char* v = std::getenv(name))
      if (auto t = trimmed_utf8(v); t && !t->empty()) return *t;
  // The zeroed buffer and the size less one keep a terminating NUL in place even when gethostname
  // cuts a long name short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0)
    if (auto t = trimmed_utf8(host); t && !t->empty()) return *t;
  return "This PC";
}

}  // namespace ovist_desktop::cloud
