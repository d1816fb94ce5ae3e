// The codecs of the Corvane client's records, instantiated once: their headers declare them
// `extern template`.
#include "corvane/rounds.h"
#include "corvane/token.h"

namespace ovist_protocol::json {

template struct RecordCodec<ovist_corvane::CorvaneToken>;
template struct RecordCodec<ovist_corvane::TokenResponse>;
template struct RecordCodec<ovist_corvane::Claims>;
template struct RecordCodec<ovist_corvane::RawRound>;
template struct RecordCodec<ovist_corvane::RawRounds>;

void Diagnostic<ovist_corvane::CorvaneToken>::debug(std::string& out, const ovist_corvane::CorvaneToken& v) {
  out += "CorvaneToken { access: <hidden>, expires_at: ";
  out += std::to_string(v.expires_at);
  out += ", subject: ";
  Codec<std::optional<std::string>>::debug(out, v.subject);
  out += " }";
}

}  // namespace ovist_protocol::json
