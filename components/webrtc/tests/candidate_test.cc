// Candidate texts: the viewer's forms in, RFC 8839's form out, and the candidates of this side.
#include "webrtc/candidate.h"

#include <gtest/gtest.h>

namespace ovist_webrtc {
namespace {

// The forms differ in the case of the transport, the IP version, the spacing and what follows the
// type. Trailing pairs such as "generation 0" must be accepted without disturbing the fields
// before them.
TEST(Candidate, ReadsTheFormsViewersSend) {
  const auto host = parse_candidate("candidate:842163049 1 udp 1677729535 10.0.0.5 51234 typ host generation 0 ufrag Fr4b network-cost 999");
  ASSERT_TRUE(host) << host.error().message;
  EXPECT_EQ(host->foundation, "842163049");
  EXPECT_EQ(host->component, 1);
  EXPECT_EQ(host->priority, 1677729535u);
  EXPECT_EQ(to_string(host->address), "10.0.0.5:51234");
  EXPECT_EQ(host->kind, CandidateKind::host);
  // Without raddr and rport there is no related address, rather than one of zeros.
  EXPECT_FALSE(host->related);

  const auto srflx = parse_candidate("candidate:1 1 UDP 1694498815 2001:db8::5 3478 typ srflx raddr fd00::5 rport 50000");
  ASSERT_TRUE(srflx) << srflx.error().message;
  EXPECT_EQ(srflx->kind, CandidateKind::server_reflexive);
  // The candidate text carries the IPv6 address bare, while to_string puts it in brackets to set
  // it apart from the port.
  EXPECT_EQ(to_string(srflx->address), "[2001:db8::5]:3478");
  ASSERT_TRUE(srflx->related);
  EXPECT_EQ(to_string(*srflx->related), "[fd00::5]:50000");

  // Tabs and runs of spaces between fields; a related address browsers hide.
  const auto spaced = parse_candidate("candidate:2\t1  udp 2113937151 192.0.2.9  9 typ prflx raddr 0.0.0.0 rport 0");
  ASSERT_TRUE(spaced) << spaced.error().message;
  EXPECT_EQ(spaced->kind, CandidateKind::peer_reflexive);
}

TEST(Candidate, RefusalsSayWhy) {
  // Each text is paired with the exact message it must give, so rewording a refusal means changing
  // it here too. Port 70000 is above the 16-bit maximum of 65535.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a=candidate:1 1 udp 1 10.0.0.1 9 typ host", "a candidate starts with \"candidate:\""},
      {"candidate:1 1 udp 1 10.0.0.1 9", "a candidate has at least 7 fields, not 6"},
      {"candidate:1 1 tcp 1 10.0.0.1 9 typ host tcptype active",
       "the transport tcp is not udp; only udp candidates are taken"},
      {"candidate:1 1 udp 1 abc.local 9 typ host", "the address abc.local is not an IP address"},
      {"candidate:1 1 udp 1 10.0.0.1 70000 typ host", "the port 70000 is not valid"},
      {"candidate:1 1 udp 0 10.0.0.1 9 typ host", "the priority 0 is not valid"},
      {"candidate:1 0 udp 1 10.0.0.1 9 typ host", "the component 0 is not valid"},
      {"candidate:f-1 1 udp 1 10.0.0.1 9 typ host", "the foundation f-1 is not valid"},
      {"candidate:1 1 udp 1 10.0.0.1 9 type host", "the candidate has no type"},
      {"candidate:1 1 udp 1 10.0.0.1 9 typ hostly", "the candidate type hostly is not known"},
      {"candidate:1 1 udp 1 10.0.0.1 9 typ host generation", "an extension of the candidate has no value"},
  };
  for (const auto& [text, expected] : cases) {
    const auto c = parse_candidate(text);
    // An ASSERT, because error() may only be read when parsing has failed; the text shows which
    // case it was.
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error().kind, ErrorKind::invalid_candidate);
    EXPECT_EQ(c.error().message, expected);
  }
}

TEST(Candidate, TextsAreRfc8839Attributes) {
  // The transport is given in capitals and written in small letters. The priority follows the ICE
  // formula: 126 × 2^24 + 65535 × 2^8 + 255 = 2130706431 for a host candidate of component 1. The
  // server-reflexive one below has 100 in place of 126, which gives 1694498815.
  const auto host = host_candidate(SocketAddress::v6({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 40001), "UDP");
  ASSERT_TRUE(host);
  EXPECT_EQ(candidate_text(*host), "candidate:1 1 udp 2130706431 fd00::1 40001 typ host");
  const auto srflx = server_reflexive_candidate(SocketAddress::v4({203, 0, 113, 4}, 61000), SocketAddress::v4({10, 0, 0, 2}, 40000), "udp");
  ASSERT_TRUE(srflx);
  EXPECT_EQ(candidate_text(*srflx), "candidate:1 1 udp 1694498815 203.0.113.4 61000 typ srflx raddr 10.0.0.2 rport 40000");
  // The base is the second argument, the local address, and the text shows the same address as
  // raddr and rport.
  EXPECT_EQ(srflx->base(), SocketAddress::v4({10, 0, 0, 2}, 40000));
  // The text reads back as the same candidate.
  EXPECT_EQ(parse_candidate(candidate_text(*srflx)), *srflx);
}

TEST(Candidate, ThisSideRefusesWhatCannotServe) {
  const auto v4 = SocketAddress::v4({10, 0, 0, 2}, 40000);
  const auto v6 = SocketAddress::v6({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 40001);
  EXPECT_EQ(host_candidate(v4, "tcp").error().message, "the transport tcp is not udp");
  // Here only the address is unusable, and in the next line only the port, so each check is seen
  // to work alone.
  EXPECT_EQ(host_candidate(SocketAddress::v4({0, 0, 0, 0}, 1), "udp").error().message, "0.0.0.0:1 cannot serve as a candidate");
  EXPECT_EQ(host_candidate(SocketAddress::v4({10, 0, 0, 2}, 0), "udp").error().message, "10.0.0.2:0 cannot serve as a candidate");
  // Either address would do by itself; the refusal comes from pairing IPv6 with an IPv4 base.
  EXPECT_EQ(server_reflexive_candidate(v6, v4, "udp").error().message,
            "[fd00::1]:40001 and its base 10.0.0.2:40000 are of different IP versions");
}

}  // namespace
}  // namespace ovist_webrtc
