// What one request to the game-state endpoint gets back.
#include "events/sources/cs2/gsi_endpoint.h"

#include <chrono>

#include "protocol/text/ascii.h"

namespace ovist_events::sources::cs2::gsi {
namespace {

// Equal bytes and lengths, in time that depends only on the lengths.
bool same_token(std::string_view given, std::string_view expected) {
  // Seeded with the length difference, so unequal lengths never match even when the shared bytes
  // do.
  std::size_t d = given.size() ^ expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A short token is padded with 0 so that the loop runs over the whole expected length, and the
    // differences are gathered with |= instead of leaving early.
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    d |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return d == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

using ovist_protocol::text::equal_ignoring_ascii_case;

}  // namespace

GsiState::GsiState(std::string token, std::map<std::string, std::string> map_names, engine::ObservationSender sender)
    : token_(std::move(token)), sender_(std::move(sender)) {
  // The names live in the diff's memory because diff() looks them up there when a match starts.
  previous_.map_names = std::move(map_names);
}

GsiReply GsiState::handle_post(const GsiPayload& payload) {
  // Taken before waiting for the lock; every observation from this post carries this one time.
  const auto at = std::chrono::steady_clock::now();
  // Without a token of its own the endpoint accepts nothing.
  if (token_.empty() || !payload.auth || !payload.auth->token) return {401, {}};
  if (!same_token(*payload.auth->token, token_)) return {401, {}};
  std::vector<engine::ObservationKind> seen;
  {
    // Posts on different connections can arrive together, and each diff must see the memory the
    // one before it left. Sending happens after the lock is released.
    std::lock_guard lock(m_);
    if (unusable_) return {500, {}};
    try {
      seen = diff(previous_, payload);
    } catch (...) {
      // The memory may be half updated; it is not trusted again.
      unusable_ = true;
      return {500, {}};
    }
  }
  for (auto& kind : seen)
    if (!sender_.send(at, std::move(kind), 1.0f)) return {503, {}};
  return {200, {}};
}

bool is_json_content_type(std::string_view content_type) {
  // Parameters are cut off first: "application/json; charset=utf-8" is judged as
  // "application/json". Without a semicolon the whole value is kept.
  std::string_view essence = content_type.substr(0, content_type.find(';'));
  essence = trim(essence);
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (!equal_ignoring_ascii_case(type, "application") || subtype.empty()) return false;
  if (equal_ignoring_ascii_case(subtype, "json")) return true;
  // A bare "+json" has nothing before the suffix and is refused; "vnd.api+json" passes.
  return subtype.size() > 5 && equal_ignoring_ascii_case(subtype.substr(subtype.size() - 5), "+json");
}

std::optional<GsiReply> refuse_before_body(std::string_view method, std::string_view target,
                                           std::optional<std::string_view> content_type,
                                           std::optional<std::uint64_t> content_length) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/") return GsiReply{404, {}};
  if (method != "POST") return GsiReply{405, {}};
  if (!content_type || !is_json_content_type(*content_type))
    return GsiReply{415, "Expected request with `Content-Type: application/json`"};
  // A length that is not declared passes here; the limit then has to be applied while the body is
  // read.
  if (content_length && *content_length > kBodyLimit) return body_too_long();
  return std::nullopt;
}

GsiReply body_too_long() { return {413, "Failed to buffer the request body: length limit exceeded"}; }

GsiReply answer_post(GsiState& state, std::string_view body) {
  // The token is a field of the body, so parsing comes before the check in handle_post():
  // malformed JSON gets 400 whatever token it carries.
  auto payload = read_payload(body);
  if (!payload) {
    const auto& f = payload.error();
    if (f.cls == outside_json::FailureClass::syntax)
      return {400, "Failed to parse the request body as JSON: " + f.text()};
    return {422, "Failed to deserialize the JSON body into the target type: " + f.text()};
  }
  return state.handle_post(*payload);
}

}  // namespace ovist_events::sources::cs2::gsi
