// Candidate attribute text: fields split on spaces and tabs, as RFC 8839's grammar has them.
#include "webrtc/candidate.h"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace ovist_webrtc {
namespace {

// Turns ICE candidate lines into Candidate values and back, and builds this side's own candidates
// from addresses. Parsing strips the prefix, splits the rest into views over the caller's text and
// checks the fields, and the first bad one ends it with an error. Locally built candidates pass
// check_local first and take their priority from candidate_priority. Only UDP is accepted, whether
// a candidate is parsed or built here.
constexpr std::string_view kPrefix = "candidate:";

// Folds only A to Z, so the result does not depend on the locale: "UDP" equals "udp".
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A run of separators counts as one, and blanks at either end give no empty field. The views point
// into text and must not outlive it.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The whole text must be an unsigned decimal that fits T. For a 16-bit T, "65536" fails as out of
// range and "80x" fails because parsing stops before the end. Ten characters are enough for the
// largest 32-bit value, 4294967295.
template <class T>
std::optional<T> number(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// ice-char: ALPHA / DIGIT / "+" / "/".
bool is_ice_chars(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::string_view kind_name(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::host: return "host";
    case CandidateKind::server_reflexive: return "srflx";
    case CandidateKind::peer_reflexive: return "prflx";
    case CandidateKind::relayed: return "relay";
  }
  return "host";
}

std::optional<CandidateKind> kind_of(std::string_view name) {
  if (name == "host") return CandidateKind::host;
  if (name == "srflx") return CandidateKind::server_reflexive;
  if (name == "prflx") return CandidateKind::peer_reflexive;
  if (name == "relay") return CandidateKind::relayed;
  return std::nullopt;
}

// Shared by both builders: an all-zero address or port 0 gives the peer nothing to send to, so it
// is refused before a candidate is made.
std::expected<void, Error> check_local(const SocketAddress& address, std::string_view transport) {
  if (!ascii_iequal(transport, "udp")) return std::unexpected(Error::candidate(fmt::format("the transport {} is not udp", transport)));
  if (address.is_unspecified() || address.port == 0)
    return std::unexpected(Error::candidate(fmt::format("{} cannot serve as a candidate", to_string(address))));
  return {};
}

}  // namespace

std::uint32_t candidate_priority(CandidateKind kind, std::uint16_t local_preference, std::uint16_t component) {
  std::uint32_t type_preference = 0;
  switch (kind) {
    case CandidateKind::host: type_preference = 126; break;
    case CandidateKind::peer_reflexive: type_preference = 110; break;
    case CandidateKind::server_reflexive: type_preference = 100; break;
    case CandidateKind::relayed: type_preference = 0; break;
  }
  // The terms fill separate bit ranges, so the type outranks the local preference, which outranks
  // the component. Host, 65535 and component 1 give 2113929216 + 16776960 + 255 = 2130706431;
  // server reflexive with the same inputs gives 1694498815. Components 1 to 256 keep the last term
  // between 0 and 255.
  return (type_preference << 24) + (std::uint32_t{local_preference} << 8) + (256u - component);
}

std::expected<Candidate, Error> parse_candidate(std::string_view text) {
  auto fail = [](std::string detail) { return std::unexpected(Error::candidate(std::move(detail))); };
  if (!text.starts_with(kPrefix)) return fail("a candidate starts with \"candidate:\"");
  const auto f = fields_of(text.substr(kPrefix.size()));
  // This guards the reads of f[0] to f[6]. The type's value is an eighth field, checked on its own
  // below, so that a line without it gets a clearer error.
  if (f.size() < 7) return fail(fmt::format("a candidate has at least 7 fields, not {}", f.size()));
  Candidate c;
  if (f[0].size() > 32 || !is_ice_chars(f[0])) return fail(fmt::format("the foundation {} is not valid", f[0]));
  c.foundation = std::string(f[0]);
  const auto component = number<std::uint16_t>(f[1]);
  if (!component || *component == 0 || *component > 256) return fail(fmt::format("the component {} is not valid", f[1]));
  c.component = *component;
  if (!ascii_iequal(f[2], "udp")) return fail(fmt::format("the transport {} is not udp; only udp candidates are taken", f[2]));
  const auto priority = number<std::uint32_t>(f[3]);
  if (!priority || *priority == 0) return fail(fmt::format("the priority {} is not valid", f[3]));
  c.priority = *priority;
  const auto port = number<std::uint16_t>(f[5]);
  if (!port) return fail(fmt::format("the port {} is not valid", f[5]));
  // Only IP literals parse, so a candidate that carries a host name here is refused, while a name
  // in raddr merely leaves the related address empty.
  const auto address = parse_ip(f[4], *port);
  if (!address) return fail(fmt::format("the address {} is not an IP address", f[4]));
  c.address = *address;
  if (f[6] != "typ" || f.size() < 8) return fail("the candidate has no type");
  const auto kind = kind_of(f[7]);
  if (!kind) return fail(fmt::format("the candidate type {} is not known", f[7]));
  c.kind = *kind;
  // After the eight fixed fields come name and value pairs: 12 fields leave two pairs, while 11
  // leave a name without its value.
  if ((f.size() - 8) % 2 != 0) return fail("an extension of the candidate has no value");
  std::optional<std::string_view> raddr, rport;
  // Names other than these two are skipped, and a repeated name keeps its last value.
  for (std::size_t i = 8; i + 1 < f.size(); i += 2) {
    if (f[i] == "raddr") raddr = f[i + 1];
    if (f[i] == "rport") rport = f[i + 1];
  }
  // The related address needs both halves; one alone is ignored. A malformed rport still rejects
  // the whole candidate.
  if (raddr && rport) {
    const auto related_port = number<std::uint16_t>(*rport);
    if (!related_port) return fail(fmt::format("the rport {} is not valid", *rport));
    // Browsers hide the related address as 0.0.0.0 or a name: it is only informative.
    c.related = parse_ip(*raddr, *related_port);
  }
  return c;
}

std::string candidate_text(const Candidate& c) {
  std::string out = fmt::format("candidate:{} {} udp {} {} {} typ {}", c.foundation, c.component, c.priority,
                                ip_text(c.address), c.address.port, kind_name(c.kind));
  if (c.related) out += fmt::format(" raddr {} rport {}", ip_text(*c.related), c.related->port);
  return out;
}

std::expected<Candidate, Error> host_candidate(const SocketAddress& address, std::string_view transport) {
  if (auto ok = check_local(address, transport); !ok) return std::unexpected(ok.error());
  Candidate c;
  c.foundation = "1";
  c.priority = candidate_priority(CandidateKind::host, 65535);
  c.address = address;
  c.kind = CandidateKind::host;
  return c;
}

std::expected<Candidate, Error> server_reflexive_candidate(const SocketAddress& address, const SocketAddress& base,
                                                           std::string_view transport) {
  if (auto ok = check_local(address, transport); !ok) return std::unexpected(ok.error());
  if (auto ok = check_local(base, transport); !ok) return std::unexpected(ok.error());
  // The base is the local address behind the reflexive one, so the two must share an IP version.
  if (address.family != base.family)
    return std::unexpected(Error::candidate(fmt::format("{} and its base {} are of different IP versions",
                                                        to_string(address), to_string(base))));
  Candidate c;
  c.foundation = "1";
  c.priority = candidate_priority(CandidateKind::server_reflexive, 65535);
  c.address = address;
  c.kind = CandidateKind::server_reflexive;
  // candidate_text prints the base as raddr and rport, which a host candidate goes without.
  c.related = base;
  return c;
}

}  // namespace ovist_webrtc
