// Proof key pairs and states over OpenSSL, addresses over Boost.URL, and the result pages.
#include "cloud/signin/login.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/err.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "cloud/origin.h"
#include "cloud/signin/band.h"
#include "framework/base64.h"

namespace ovist_desktop::cloud::signin {

namespace urls = boost::urls;

namespace {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is "+".
std::string form_encode(std::string_view s) {
  std::string out;
  // Bytes are read as unsigned so that those from 0x80 up format as two hex digits. "a b/é"
  // becomes "a+b%2F%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Each input character is looked at once, so the "&" of an entity written here isn't escaped
// again. Both quotes are covered as well as the angle brackets.
std::string escape_html(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr std::string_view kCheck =
    R"(<svg width="40" height="40" viewBox="0 0 40 40" fill="none" aria-hidden="true"><circle cx="20" cy="20" r="19" fill="none" stroke="#FFFFFF1F" stroke-width="2"/><path d="M12.5 20.5L17.5 25.5L27.5 14.5" fill="none" stroke="#F7F8F8" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
constexpr std::string_view kWarning =
    R"(<svg width="40" height="40" viewBox="0 0 40 40" fill="none" aria-hidden="true"><circle cx="20" cy="20" r="19" fill="none" stroke="#FFFFFF1F" stroke-width="2"/><path d="M20 12V22" fill="none" stroke="#F2C94C" stroke-width="2.5" stroke-linecap="round"/><circle cx="20" cy="27.5" r="1.6" fill="#F2C94C"/></svg>)";
constexpr std::string_view kMark =
    R"(<svg width="20" height="20" viewBox="0 0 48 48" fill="none" aria-hidden="true" stroke="#22D3EE" stroke-width="4"><rect x="4.5" y="10.5" width="39" height="27" rx="7"/><circle cx="16.5" cy="22.5" r="5"/><circle cx="31.5" cy="22.5" r="5"/><path d="M13.5 37.5L16.5 31.5H31.5L34.5 37.5" stroke-linejoin="round"/></svg>)";
// Goes into the page as a format argument, never as part of a format string, so its braces need no
// doubling.
constexpr std::string_view kStyle =
    R"(*{box-sizing:border-box}html,body{margin:0;min-height:100%}body{position:relative;display:flex;flex-direction:column;align-items:center;min-height:100vh;overflow-x:hidden;background:#0B0C0D;color:#F7F8F8;font:16px/24px Inter,"Segoe UI",system-ui,sans-serif;-webkit-font-smoothing:antialiased}.band{position:absolute;top:0;left:0;right:0;height:520px;background-position:50% 30%;background-size:cover}.band::after{content:"";position:absolute;inset:0;background:linear-gradient(180deg,#0B0C0D66 0%,#0B0C0DBF 55%,#0B0C0D 92%)}main{position:relative;display:flex;flex-direction:column;align-items:center;gap:20px;width:100%;max-width:568px;padding:300px 24px 120px;text-align:center}.text{display:flex;flex-direction:column;gap:10px}h1{margin:0;font-size:36px;line-height:40px;font-weight:700;letter-spacing:-0.03em}p{margin:0;color:#8A8F98}.next{color:#62666D;font-size:14px;line-height:21px}footer{position:absolute;bottom:32px;display:flex;align-items:center;gap:10px;font-size:14px;line-height:18px;font-weight:800;letter-spacing:-0.03em}footer b{color:#22D3EE}@media (max-height:700px){main{padding-top:200px}})";

// Title, text and next are escaped here, so callers pass plain text. The icon is inserted as
// markup and must be one of the constants above or empty. Style and picture are inlined because
// the listener serves no other resource the page could load.
std::string page(std::string_view title, std::string_view text, std::optional<std::string_view> next, std::string_view icon) {
  std::string out = "<!doctype html><html lang=en><meta charset=utf-8><meta name=viewport content=\"width=device-width,initial-scale=1\">";
  out += fmt::format("<title>{} · Halvane</title><style>{}</style>", escape_html(title), kStyle);
  out += fmt::format("<div class=band style=\"background-image:url(data:image/jpeg;base64,{})\"></div>", band_base64());
  out += fmt::format("<main>{}<div class=text><h1>{}</h1><p>{}</p></div>", icon, escape_html(title), escape_html(text));
  if (next) out += fmt::format("<p class=next>{}</p>", escape_html(*next));
  out += "</main>";
  out += fmt::format("<footer>{}<span>halvane<b>.</b></span></footer>", kMark);
  return out;
}

}  // namespace

// Hashes the verifier's 43 characters as sent, not the 32 bytes they encode. The 32-byte digest
// becomes 43 characters too: 256 bits at 6 per character, rounded up.
std::string challenge_of(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return framework::base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

namespace {

// 32 bytes of the random source in URL-safe base64 without padding.
std::expected<std::string, std::string> random_text() {
  unsigned char bytes[32];
  // Any result but 1 means the bytes can't be used, so the attempt fails instead of going on with
  // a predictable value.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::unexpected(std::string(text));
  }
  return framework::base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Equal lengths, then equal bytes in time that doesn't depend on where they differ.
bool same_state(std::string_view given, std::string_view ours) {
  // The length test must come first: CRYPTO_memcmp reads ours.size() bytes from both sides and
  // would run past a shorter given value.
  return given.size() == ours.size() && CRYPTO_memcmp(given.data(), ours.data(), ours.size()) == 0;
}

}  // namespace

// The two halves part ways: the challenge goes out in the login address, while the verifier stays
// in the process until the code is traded for the token.
std::expected<SecretPair, std::string> make_secret_pair() {
  auto verifier = random_text();
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  SecretPair pair;
  pair.verifier = std::move(*verifier);
  pair.challenge = challenge_of(pair.verifier);
  return pair;
}

std::expected<std::string, std::string> make_state() { return random_text(); }

std::optional<std::string> query_param(std::string_view address, std::string_view name) {
  auto parsed = urls::parse_uri_reference(address);
  if (!parsed) return std::nullopt;
  // The first match wins. A name without "=" gives an empty string, not nullopt, so "?error"
  // counts as present; read_callback relies on that difference.
  for (auto p : parsed->params())  // decoded; "+" reads as a space
    if (p.key == name) return std::string(p.has_value ? p.value : "");
  return std::nullopt;
}

std::optional<std::string> login_address(std::string_view login, std::string_view origin, std::string_view redirect,
                                         std::string_view challenge, std::string_view state) {
  auto parsed = urls::parse_uri(login);
  if (!parsed) return std::nullopt;
  urls::url u(*parsed);
  const std::string path(u.encoded_path());
  // Compared in encoded form, so a path that spells one of these with percent escapes is refused.
  if (path != "/v1/auth/steam/login" && path != "/v1/auth/discord/login") return std::nullopt;
  // Checked here because the origin rebuilt below from scheme, host and port would no longer show
  // the credentials.
  if (u.has_userinfo()) return std::nullopt;
  auto own = validate_origin(std::string(u.scheme()) + "://" + std::string(u.encoded_host_and_port()));
  if (!own || *own != origin) return std::nullopt;
  // Copied out before the query is replaced. Every other parameter is dropped, so a redirectUri,
  // codeChallenge or state already in the login can't stand beside this attempt's own.
  std::vector<std::string> returns;
  for (auto p : u.params())
    if (p.key == "returnTo") returns.emplace_back(p.has_value ? p.value : "");
  std::string query;
  auto add = [&](std::string_view k, std::string_view v) {
    if (!query.empty()) query += '&';
    query += form_encode(k) + "=" + form_encode(v);
  };
  for (const auto& r : returns) add("returnTo", r);
  add("redirectUri", redirect);
  add("codeChallenge", challenge);
  add("state", state);
  // Takes text that is already encoded, which form_encode has seen to, and replaces the whole old
  // query.
  u.set_encoded_query(query);
  return std::string(u.buffer());
}

LoopbackCallback read_callback(std::string_view head, std::string_view state) {
  // With no newline, find gives npos and the whole head is taken as the line.
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto sp = line.find(' ');
  if (sp == std::string_view::npos || line.substr(0, sp) != "GET") return NotACallback{};
  std::string_view target = line.substr(sp + 1);
  // Cuts off the protocol version: "GET /callback?code=a&state=b HTTP/1.1" leaves
  // "/callback?code=a&state=b".
  target = target.substr(0, target.find(' '));
  auto ref = urls::parse_uri_reference(target);
  if (!ref) return NotACallback{};
  urls::url resolved;
  auto base = urls::parse_uri("http://127.0.0.1");
  // Resolving gives a full address from the usual path-only target and removes dot segments, so
  // the path test sees "/callback" for "/x/../callback" too.
  if (urls::resolve(*base, *ref, resolved).has_error()) return NotACallback{};
  if (resolved.path() != "/callback") return NotACallback{};
  const std::string full(resolved.buffer());
  auto code = query_param(full, "code");
  auto error = query_param(full, "error");
  const bool has_code = code && !code->empty();
  // An empty code is treated as no code, while an empty error still counts. With neither, the
  // request is no callback whatever its state, and the sign-in goes on waiting.
  if (!has_code && !error) return NotACallback{};
  // A code or an error counts only from the browser this attempt sent: anyone can reach the
  // port, but only the login address carried the state.
  const auto given = query_param(full, "state");
  if (!given || !same_state(*given, state)) return WrongState{};
  // A code takes precedence when the request carries an error as well.
  if (has_code) return Code{std::move(*code)};
  return Error{std::move(*error)};
}

// Looks only at which alternative is held and, for an Error, at its reason. That lets run_sign_in
// pass an empty Code once the token is stored, and an Error with its own text when the trade
// failed.
std::string answer(const LoopbackCallback& callback) {
  std::string status = "200 OK", type = "text/html", body;
  if (std::holds_alternative<WrongState>(callback)) {
    status = "400 Bad Request";
    type = "text/plain";
    body = "This isn't the sign-in Halvane is waiting for.";
  } else if (std::holds_alternative<Code>(callback)) {
    body = page("You're signed in", "You can close this tab.", std::nullopt, kCheck);
  } else if (const auto* e = std::get_if<Error>(&callback)) {
    body = page("Sign-in didn't finish", fmt::format("Reason: {}", e->reason), "Close this tab and sign in again from Halvane.", kWarning);
  } else {
    status = "404 Not Found";
    body = page("This sign-in has ended", "Start a new one from Halvane.", std::nullopt, "");
  }
  // The length is in bytes, as HTTP needs: the "·" in the title takes two. "connection: close"
  // matches write_page, which ends the connection after this one response.
  return fmt::format(
      "HTTP/1.1 {}\r\ncontent-type: {}; charset=utf-8\r\ncontent-length: {}\r\ncache-control: no-store\r\nconnection: close\r\n\r\n{}",
      status, type, body.size(), body);
}

}  // namespace ovist_desktop::cloud::signin
