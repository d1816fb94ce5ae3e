// Serving the application origin from the asset table.
#include "context/page_handler.h"

#include <sys/random.h>

#include <string>
#include <vector>

#include "context/policy.h"
#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"

namespace ovist_desktop::context {

namespace text = ovist_protocol::text;

namespace {

// The digit's value from 0 to 15 in either case, or -1, which percent_decode takes as not an
// escape.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = text::ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes once: "%2541" gives "%41", not "A". A percent sign without two hex digits after it stays
// as it is. The UTF-8 repair waits for the whole string, because one character can span several
// escapes, as in "%C3%A9".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return text::lossy_utf8(out);
}

// Replaces each placeholder with a fresh nonce; returns the nonces in page order.
std::vector<std::uint64_t> fill_nonces(std::string& page, std::string_view placeholder, const std::function<std::uint64_t()>& nonce) {
  std::vector<std::uint64_t> out;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    const auto n = nonce();
    const auto digits = std::to_string(n);
    page.replace(at, placeholder.size(), digits);
    // Continues after the inserted digits, so the replacement isn't searched again.
    at += digits.size();
    out.push_back(n);
  }
  return out;
}

void amend(Policy& p, std::string_view directive, const std::vector<std::uint64_t>& nonces, const std::vector<std::string>& hashes) {
  // With nothing to add, the directive stays as configured. Otherwise 'self' goes in beside the
  // nonces and hashes, so files from the page's own origin stay admitted.
  if (nonces.empty() && hashes.empty()) return;
  p.add(directive, "'self'");
  for (auto n : nonces) p.add(directive, "'nonce-" + std::to_string(n) + "'");
  for (const auto& h : hashes) p.add(directive, h);
}

bool starts(std::string_view body, std::string_view sig, std::size_t at = 0) {
  // The size test comes first because substr throws when `at` lies past the end of a short body.
  return body.size() >= at + sig.size() && body.substr(at, sig.size()) == sig;
}

std::string_view sniff(std::string_view b) {
  // RIFF is a container that other formats use too, so the name at byte 8, after the four-byte
  // length, has to match as well.
  if (starts(b, "RIFF") && starts(b, "WEBP", 8)) return "image/webp";
  if (starts(b, "wOF2")) return "application/font-woff";
  if (starts(b, "wOFF")) return "application/font-woff";
  if (starts(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts(b, "\xff\xd8\xff")) return "image/jpeg";
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return "image/gif";
  return {};
}

}  // namespace

std::uint64_t random_nonce() {
  std::uint64_t n = 0;
  // getrandom can be interrupted by a signal or return fewer bytes; only a full eight-byte fill
  // ends the loop.
  while (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) {
  }
  return n;
}

std::string asset_path(std::string_view uri, std::string_view origin) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view path;
  if (uri.starts_with(origin)) path = uri.substr(origin.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) decoded = "index.html";
  else if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

namespace {

// Turns a path into the table's key form: a leading slash and single separators, with backslashes
// counted as separators. "img//./a.png" becomes "/img/a.png". A ".." is kept as an ordinary
// segment and not resolved.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  while (i <= path.size()) {
    const auto j = path.find_first_of("/\\", i);
    const auto seg = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (!seg.empty() && seg != ".") {
      key += '/';
      key += seg;
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return key.empty() ? std::string("/") : key;
}

}  // namespace

std::string content_type(std::string_view requested_path, std::string_view body) {
  // The extension decides first, since text formats have no signature to recognize; then the
  // body's first bytes, then a few more extensions, and last text/html. The dot is sought in the
  // whole path, so "v1.2/page" has the extension "2/page", which matches nothing and ends as
  // text/html.
  const auto dot = requested_path.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos)
    for (char c : requested_path.substr(dot + 1)) ext += text::ascii_lower(c);
  struct Known {
    std::string_view ext, type;
  };
  static constexpr Known kTable[] = {{"css", "text/css"},        {"less", "text/css"},         {"sass", "text/css"},
                                     {"styl", "text/css"},       {"csv", "text/csv"},          {"html", "text/html"},
                                     {"js", "text/javascript"},  {"mjs", "text/javascript"},   {"json", "application/json"},
                                     {"jsonld", "application/ld+json"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"}};
  for (const auto& k : kTable)
    if (k.ext == ext) return std::string(k.type);
  if (auto s = sniff(body); !s.empty() && s != "text/plain") return std::string(s);
  if (ext == "ico") return "image/vnd.microsoft.icon";
  if (ext == "mp4") return "video/mp4";
  if (ext == "rtf") return "application/rtf";
  if (ext == "bin") return "application/octet-stream";
  return "text/html";
}

framework::SchemeResponse serve_page(const assets::Table& table, const PageRequest& request,
                                     const std::function<std::uint64_t()>& nonce) {
  const std::string path = asset_path(request.uri, request.origin);
  const std::string key = key_of(path);
  std::optional<std::string> body;
  std::string served;
  // For "settings" this tries /settings, /settings.html, /settings/index.html and /index.html. An
  // unknown path therefore gets the start page with status 200, and the 500 below appears only
  // when the table has no /index.html either.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if ((body = table.get(candidate))) {
      served = candidate;
      break;
    }
  }
  const std::string origin(request.origin);
  if (!body)
    return {500, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}}, "asset not found: " + path};

  framework::SchemeResponse r;
  r.status = 200;
  r.headers.emplace_back("Access-Control-Allow-Origin", origin);
  if (served.ends_with(".html")) {
    std::string page = text::lossy_utf8(*body);
    Policy policy = Policy::parse(request.policy);
    // Looked up by the key that matched, not by the path asked for, since the hashes belong to the
    // page actually sent.
    const auto hashes = table.hashes_for(served);
    // The same call that writes the nonces into the page returns them for the policy, so the two
    // agree. Both amendments must come before the policy is rendered and the page moved into the
    // response.
    amend(policy, "script-src", fill_nonces(page, kScriptNoncePlaceholder, nonce), hashes);
    amend(policy, "style-src", fill_nonces(page, kStyleNoncePlaceholder, nonce), {});
    r.headers.emplace_back("Content-Type", content_type(path, page));
    r.headers.emplace_back("Content-Security-Policy", policy.render());
    r.body = std::move(page);
  } else {
    r.headers.emplace_back("Content-Type", content_type(path, *body));
    r.body = std::move(*body);
  }
  return r;
}

}  // namespace ovist_desktop::context
