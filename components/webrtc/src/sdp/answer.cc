// Writing this side's answer: the offer's section order, form, mid and BUNDLE group, and this
// side's ICE credentials, fingerprint, DTLS role, SCTP port and host candidates.
#include "webrtc/sdp.h"

#include <fmt/format.h>

namespace ovist_webrtc {
namespace {

std::string_view setup_name(SetupRole role) {
  switch (role) {
    case SetupRole::actpass: return "actpass";
    case SetupRole::active: return "active";
    case SetupRole::passive: return "passive";
  }
  // Reached only by a value outside the enum.
  return "active";
}

std::string_view hash_name(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::sha256: return "sha-256";
    case HashAlgorithm::sha384: return "sha-384";
    case HashAlgorithm::sha512: return "sha-512";
  }
  return "sha-256";
}

// Port 0 refuses the section. It is still written, with the offer's media, protocol and formats,
// because an answer must have one media line for each in the offer, in the same order.
void rejected(std::string& out, const RejectedSection& s) {
  out += fmt::format("m={} 0 {} {}\r\nc=IN IP4 0.0.0.0\r\n", s.media, s.protocol, s.formats);
  if (s.mid) out += fmt::format("a=mid:{}\r\n", *s.mid);
}

}  // namespace

std::string write_answer(const SdpAnswer& a) {
  std::string out = fmt::format("v=0\r\no=- {} 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n", a.session_id);
  if (a.bundled && a.mid) out += fmt::format("a=group:BUNDLE {}\r\n", *a.mid);
  // `others` leaves out the data section, so data_index is also the number of sections before it.
  // With data_index 1 and two others, the output is others[0], the data section, others[1]; the
  // loop at the end continues at the same index.
  for (std::size_t i = 0; i < a.data_index && i < a.others.size(); ++i) rejected(out, a.others[i]);

  // The newer form names the SCTP port in a=sctp-port below; the older one puts it in the media
  // line's format, and a=sctpmap repeats it.
  if (a.form == SctpForm::sctp_port) out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  else out += fmt::format("m=application 9 DTLS/SCTP {}\r\n", a.sctp_port);
  out += "c=IN IP4 0.0.0.0\r\n";
  if (a.mid) out += fmt::format("a=mid:{}\r\n", *a.mid);
  out += fmt::format("a=ice-ufrag:{}\r\na=ice-pwd:{}\r\na=ice-options:trickle\r\n", a.ice_ufrag, a.ice_pwd);
  std::string digest;
  // Upper-case hex pairs with a colon before each but the first: bytes 171 and 5 become "AB:05".
  for (std::size_t i = 0; i < a.fingerprint.digest.size(); ++i)
    digest += fmt::format("{}{:02X}", i ? ":" : "", a.fingerprint.digest[i]);
  out += fmt::format("a=fingerprint:{} {}\r\n", hash_name(a.fingerprint.algorithm), digest);
  out += fmt::format("a=setup:{}\r\n", setup_name(a.setup));
  if (a.form == SctpForm::sctp_port) out += fmt::format("a=sctp-port:{}\r\n", a.sctp_port);
  else out += fmt::format("a=sctpmap:{} webrtc-datachannel 1024\r\n", a.sctp_port);
  out += fmt::format("a=max-message-size:{}\r\n", a.max_message_size);
  for (const auto& c : a.candidates) out += fmt::format("a={}\r\n", candidate_text(c));

  for (std::size_t i = a.data_index; i < a.others.size(); ++i) rejected(out, a.others[i]);
  return out;
}

}  // namespace ovist_webrtc
