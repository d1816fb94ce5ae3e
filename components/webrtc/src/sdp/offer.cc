// Reading the viewer's offer: lines, sections, then the data-channel section's ICE, DTLS and SCTP
// attributes, each taken from the section or else from the session level.
#include "webrtc/sdp.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace ovist_webrtc {
namespace {

// Both views point into the offer's text, as do those in Section, so they are valid only as long
// as that text. Whatever goes into the SdpOffer is copied into strings. An attribute without a
// colon has an empty value.
struct Attr {
  std::string_view name;
  std::string_view value;
};

struct Section {
  // parse_offer() admits no section with fewer than four words, which is why the code below
  // indexes m[0] to m[3] without checking.
  std::vector<std::string_view> m;  // media, port, protocol, formats...
  std::vector<Attr> attrs;
};

// Runs of spaces count as one separator and never give an empty word: " a  b " yields "a" and "b".
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The whole text has to be one number in T's range. For a 16-bit port, "5000" passes, while "",
// "5000x", "-1" and "65536" give nothing.
template <class T>
std::optional<T> number(std::string_view text) {
  T v{};
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ice_chars(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

// The first attribute of that name wins. A flag such as "ice-lite" is found with an empty value,
// which differs from not being found.
std::optional<std::string_view> find(const std::vector<Attr>& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (a.name == name) return a.value;
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "sha-256 AB:CD:…": nothing for another algorithm, an error for a malformed digest.
std::expected<std::optional<Fingerprint>, Error> read_fingerprint(std::string_view value) {
  const auto w = words(value);
  if (w.size() != 2) return std::unexpected(Error::sdp(fmt::format("the fingerprint \"{}\" is not valid", value)));
  Fingerprint f;
  std::size_t size = 0;
  const std::string algorithm = lower(w[0]);
  if (algorithm == "sha-256") {
    f.algorithm = HashAlgorithm::sha256;
    size = 32;
  } else if (algorithm == "sha-384") {
    f.algorithm = HashAlgorithm::sha384;
    size = 48;
  } else if (algorithm == "sha-512") {
    f.algorithm = HashAlgorithm::sha512;
    size = 64;
  } else {
    // An unknown algorithm is no error, since the offer may list another fingerprint that can be
    // used.
    return std::optional<Fingerprint>{};
  }
  const std::string_view hex = w[1];
  // Each byte takes two digits and a colon, except the last, which has no colon: 32 bytes make 95
  // characters. This check also keeps the indexes in the loop below within the text.
  if (hex.size() != size * 3 - 1) return std::unexpected(Error::sdp(fmt::format("the fingerprint \"{}\" is not valid", value)));
  for (std::size_t i = 0; i < size; ++i) {
    const int hi = hex_digit(hex[i * 3]), lo = hex_digit(hex[i * 3 + 1]);
    // No colon is looked for after the last byte, where the text ends.
    if (hi < 0 || lo < 0 || (i + 1 < size && hex[i * 3 + 2] != ':'))
      return std::unexpected(Error::sdp(fmt::format("the fingerprint \"{}\" is not valid", value)));
    f.digest.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return f;
}

// In the newer form any format after the protocol may be the data channel's. In the older form
// that place holds the SCTP port, so the protocol alone decides.
bool is_data_section(const Section& s) {
  if (s.m[0] != "application") return false;
  if (s.m[2] == "UDP/DTLS/SCTP")
    return std::find(s.m.begin() + 3, s.m.end(), std::string_view("webrtc-datachannel")) != s.m.end();
  return s.m[2] == "DTLS/SCTP";
}

std::string join(std::vector<std::string_view>::const_iterator from, std::vector<std::string_view>::const_iterator to) {
  std::string out;
  for (auto it = from; it != to; ++it) {
    if (!out.empty()) out += ' ';
    out += *it;
  }
  return out;
}

}  // namespace

// Works in two passes: the text is first split into session attributes and sections, then the
// single data-channel section is picked out and its values are checked. The first fault ends the
// parse with an error, so a returned offer has passed every check.
std::expected<SdpOffer, Error> parse_offer(std::string_view text) {
  auto fail = [](std::string detail) { return std::unexpected(Error::sdp(std::move(detail))); };
  if (text.size() > kMaxOfferBytes)
    return fail(fmt::format("the offer is {} bytes, over the limit of {}", text.size(), kMaxOfferBytes));

  std::vector<Attr> session;
  std::vector<Section> sections;
  bool first = true;
  std::size_t line_number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Without a final newline this lands one past the end of the text, which ends the loop.
    pos = end + 1;
    ++line_number;
    // Lines may end in CRLF or in LF alone. Empty lines are skipped but counted, so the numbers in
    // error messages match the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z')
      return fail(fmt::format("line {} is not a type=value line", line_number));
    const char type = line[0];
    const std::string_view value = line.substr(2);
    if (first) {
      if (type != 'v' || value != "0") return fail("the offer does not begin with v=0");
      first = false;
      continue;
    }
    // Attributes belong to the latest media line, or to the session when there has been none.
    // Lines of other types are checked for their shape only and then ignored.
    if (type == 'm') {
      Section s;
      s.m = words(value);
      if (s.m.size() < 4)
        return fail(fmt::format("line {}: a media line needs a media, a port, a protocol and a format", line_number));
      sections.push_back(std::move(s));
    } else if (type == 'a') {
      // Only the first colon splits: "fingerprint:sha-256 AB:CD" has the value "sha-256 AB:CD",
      // with its own colons intact.
      const std::size_t colon = value.find(':');
      Attr a{value.substr(0, colon), colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1)};
      (sections.empty() ? session : sections.back().attrs).push_back(a);
    }
  }
  if (first) return fail("the offer is empty");

  std::optional<std::size_t> data;
  // The loop goes on after a match so that a second data-channel section is noticed and refused.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!is_data_section(sections[i])) continue;
    if (data) return fail("the offer has more than one data-channel section");
    data = i;
  }
  if (!data) return fail("the offer has no data-channel section");
  const Section& dc = sections[*data];
  // The section's own value takes precedence over the session's. Attributes that make sense only
  // within the section, such as mid and candidate, are looked up there directly.
  auto get = [&](std::string_view name) {
    auto v = find(dc.attrs, name);
    return v ? v : find(session, name);
  };

  SdpOffer offer;
  offer.data_index = *data;
  offer.form = dc.m[2] == "DTLS/SCTP" ? SctpForm::sctpmap : SctpForm::sctp_port;
  // A media line may give a port count after a slash: "9/2" is checked as "9". Without a slash the
  // whole word is taken.
  const std::string_view port = dc.m[1].substr(0, dc.m[1].find('/'));
  if (!number<std::uint16_t>(port)) return fail(fmt::format("the data-channel section's port {} is not valid", dc.m[1]));
  if (port == "0") return fail("the offer's data-channel section is rejected (port 0)");
  if (find(session, "ice-lite")) return fail("the viewer's ICE agent is lite; a full agent is needed");

  const auto ufrag = get("ice-ufrag");
  if (!ufrag) return fail("the offer has no ice-ufrag");
  if (!ice_chars(*ufrag, 4, 256)) return fail(fmt::format("the offer's ice-ufrag \"{}\" is not valid", *ufrag));
  offer.ice_ufrag = std::string(*ufrag);
  const auto pwd = get("ice-pwd");
  if (!pwd) return fail("the offer has no ice-pwd");
  // Unlike the message for the ufrag, this one leaves out the value, so the password does not get
  // into error texts.
  if (!ice_chars(*pwd, 22, 256)) return fail("the offer's ice-pwd is not valid");
  offer.ice_pwd = std::string(*pwd);

  // One fingerprint in the section is enough to set aside all of the session's; the two levels are
  // never mixed.
  const bool media_prints = find(dc.attrs, "fingerprint").has_value();
  for (const auto& a : media_prints ? dc.attrs : session) {
    if (a.name != "fingerprint") continue;
    auto f = read_fingerprint(a.value);
    // A malformed digest fails the whole offer, even when another fingerprint is good; an
    // unsupported algorithm is merely left out.
    if (!f) return std::unexpected(f.error());
    if (*f) offer.fingerprints.push_back(std::move(**f));
  }
  if (offer.fingerprints.empty()) return fail("the offer has no sha-256, sha-384 or sha-512 fingerprint");

  // Without a setup attribute the offer keeps SdpOffer's default role.
  if (const auto setup = get("setup")) {
    if (*setup == "actpass") offer.setup = SetupRole::actpass;
    else if (*setup == "active") offer.setup = SetupRole::active;
    else if (*setup == "passive") offer.setup = SetupRole::passive;
    else return fail(fmt::format("the offer's setup \"{}\" is not actpass, active or passive", *setup));
  }

  if (offer.form == SctpForm::sctp_port) {
    // A missing sctp-port keeps SdpOffer's default, but one that is present must be from 1 to
    // 65535.
    if (const auto p = get("sctp-port")) {
      const auto n = number<std::uint16_t>(*p);
      if (!n || *n == 0) return fail(fmt::format("the offer's sctp-port \"{}\" is not valid", *p));
      offer.sctp_port = *n;
    }
  } else {
    const auto n = number<std::uint16_t>(dc.m[3]);
    if (!n || *n == 0) return fail(fmt::format("the offer's SCTP port \"{}\" is not valid", dc.m[3]));
    offer.sctp_port = *n;
    for (const auto& a : dc.attrs) {
      if (a.name != "sctpmap") continue;
      const auto w = words(a.value);
      // Maps for other ports are skipped, as are those whose port is not a number. With port 5000,
      // "5001 other" is ignored, "5000 webrtc-datachannel 1024" passes and "5000 other" fails the
      // offer.
      if (w.size() < 2 || number<std::uint16_t>(w[0]) != *n) continue;
      if (w[1] != "webrtc-datachannel") return fail(fmt::format("the offer's sctpmap \"{}\" is not webrtc-datachannel", a.value));
    }
  }

  if (const auto m = get("max-message-size")) {
    const auto n = number<std::uint64_t>(*m);
    if (!n) return fail(fmt::format("the offer's max-message-size \"{}\" is not valid", *m));
    offer.max_message_size = *n;
  }

  // An empty mid counts as none, so the offer is then not treated as bundled either.
  if (const auto mid = find(dc.attrs, "mid"); mid && !mid->empty()) offer.mid = std::string(*mid);
  if (offer.mid) {
    for (const auto& a : session) {
      if (a.name != "group") continue;
      const auto w = words(a.value);
      // The search starts after the word BUNDLE, so that a mid with that very name does not match
      // the keyword.
      if (!w.empty() && w[0] == "BUNDLE" && std::find(w.begin() + 1, w.end(), std::string_view(*offer.mid)) != w.end())
        offer.bundled = true;
    }
  }

  for (const auto& a : dc.attrs) {
    if (a.name != "candidate") continue;
    // Splitting at the colon removed the "candidate:" prefix, so it is put back for the parser. A
    // candidate that cannot be read, or that is for another component than 1, is skipped without
    // failing the offer.
    auto c = parse_candidate(fmt::format("candidate:{}", a.value));
    if (c && c->component == 1) offer.candidates.push_back(std::move(*c));
  }

  // The remaining sections keep the offer's order, which write_answer() relies on together with
  // data_index. Their ports are not kept, because the answer writes 0 for them.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i == *data) continue;
    const Section& s = sections[i];
    RejectedSection r{std::string(s.m[0]), std::string(s.m[2]), join(s.m.begin() + 3, s.m.end()), std::nullopt};
    if (const auto mid = find(s.attrs, "mid")) r.mid = std::string(*mid);
    offer.others.push_back(std::move(r));
  }
  return offer;
}

}  // namespace ovist_webrtc
