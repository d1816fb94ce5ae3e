/*
 * Builds a small compressed asset table, asks the page handler for URIs and checks status, headers
 * and body. Fixture owns the bytes that the table's entries point at, so a test keeps it in scope
 * while it uses the table. get() serves one URI under the standard policy; the splash test calls
 * serve_page itself because it needs one nonce source across two requests.
 */
#include <gtest/gtest.h>

#include <regex>

#include "assets/table.h"
#include "context/config.h"
#include "context/page_handler.h"

namespace ovist_desktop::context {
namespace {

// A table of the shipped shape: the page, its script, a font, a picture and the splash.
class Fixture {
 public:
  Fixture() {
    add("/index.html", R"(<!doctype html><html lang="en"><head><script type="module" crossorigin src="/assets/main-x.js"></script></head><body><div id="root"></div></body></html>)");
    add("/assets/main-x.js", "console.log(1)");
    add("/assets/main-x.css", "body{}");
    // The length is given because the bytes contain zeros, at which a plain literal would be cut
    // short.
    add("/assets/font.woff2", std::string("wOF2\0\1\0\0", 8));
    add("/assets/capsule.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
    add("/splash.html", R"(<style nonce="__HALVANE_STYLE_NONCE__">p{}</style><p id="status"></p>)");
    // Entries are made only after the last add(): they hold pointers into packed_, and a push_back
    // that grows the vector could move those strings.
    for (std::size_t i = 0; i < keys_.size(); ++i)
      entries_.push_back({keys_[i], reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size(), plain_[i].size()});
  }
  assets::Table table() const { return assets::Table(entries_, {"'sha256-abc='"}); }

 private:
  void add(std::string key, std::string data) {
    keys_.push_back(std::move(key));
    packed_.push_back(assets::compress(data));
    plain_.push_back(std::move(data));
  }
  std::vector<std::string> keys_, packed_, plain_;
  std::vector<assets::Entry> entries_;
};

// Compares names exactly and takes the first match. It gives an empty string when there is none,
// so an absent header and an empty one look alike.
std::string header(const framework::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

framework::SchemeResponse get(const assets::Table& t, std::string_view uri) {
  std::uint64_t n = 41;
  return serve_page(t, {uri, kOrigin, content_security_policy()}, [&] { return ++n; });
}

TEST(PageHandler, ServesThePageWithThePolicyAndTheScriptDigest) {
  Fixture f;
  const auto t = f.table();
  EXPECT_EQ(content_security_policy().size(), 384u);
  // Query and fragment are dropped, and a path with no entry of its own gets the index page with
  // status 200, be it a missing picture, a .. path that isn't resolved or a name in the wrong
  // case.
  for (auto uri : {"halvane-ui://localhost", "halvane-ui://localhost/", "halvane-ui://localhost/index.html?a#b", "halvane-ui://localhost/clips",
                   "halvane-ui://localhost/assets/missing.webp", "halvane-ui://localhost/assets/../index.html",
                   "halvane-ui://localhost/assets/..%2Findex.html", "halvane-ui://localhost/INDEX.HTML"}) {
    SCOPED_TRACE(uri);
    const auto r = get(t, uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "text/html");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "halvane-ui://localhost");
    EXPECT_EQ(header(r, "Content-Security-Policy"), std::string(content_security_policy()) + "; script-src 'self' 'sha256-abc='");
    EXPECT_NE(r.body.find("id=\"root\""), std::string::npos);
  }
}

TEST(PageHandler, TypesFilesByNameThenByContent) {
  Fixture f;
  const auto t = f.table();
  EXPECT_EQ(header(get(t, "halvane-ui://localhost/assets/main-x.js"), "Content-Type"), "text/javascript");
  EXPECT_EQ(header(get(t, "halvane-ui://localhost/assets/main-x.css/"), "Content-Type"), "text/css");
  EXPECT_EQ(header(get(t, "halvane-ui://localhost/assets/font.woff2"), "Content-Type"), "application/font-woff");
  EXPECT_EQ(header(get(t, "halvane-ui://localhost/assets/capsule.webp"), "Content-Type"), "image/webp");
  EXPECT_EQ(get(t, "halvane-ui://localhost/assets/main-x.js").body, "console.log(1)");
  EXPECT_EQ(header(get(t, "halvane-ui://localhost/assets/main-x.js"), "Content-Security-Policy"), "");
}

TEST(PageHandler, GivesTheSplashOneFreshStyleNonce) {
  Fixture f;
  const auto t = f.table();
  std::uint64_t n = 7;
  auto next = [&] { return n += 1000; };
  // next gives 1007 and then 2007, so finding 2007 in the second page shows that the first drew
  // just one number.
  const auto a = serve_page(t, {"halvane-ui://localhost/splash", kOrigin, content_security_policy()}, next);
  const auto b = serve_page(t, {"halvane-ui://localhost/splash.html", kOrigin, content_security_policy()}, next);
  EXPECT_NE(a.body.find(R"(nonce="1007")"), std::string::npos) << a.body;
  EXPECT_NE(header(a, "Content-Security-Policy").find("style-src 'self' 'unsafe-inline' 'nonce-1007'; "), std::string::npos);
  EXPECT_NE(b.body.find(R"(nonce="2007")"), std::string::npos);
  const std::regex nonce("'nonce-");
  const auto policy = header(a, "Content-Security-Policy");
  EXPECT_EQ(std::distance(std::sregex_iterator(policy.begin(), policy.end(), nonce), std::sregex_iterator()), 1);
}

TEST(PageHandler, KeysKeepDotDotAndDropEmptySegments) {
  // The slashes at either end go; the double slash and the dot inside stay as they are.
  EXPECT_EQ(asset_path("halvane-ui://localhost/a//b/./c/", kOrigin), "a//b/./c");
  EXPECT_EQ(asset_path("https://elsewhere/index.html", kOrigin), "index.html");
  // E2 82 AC are the UTF-8 bytes of the euro sign, while ZZ isn't hex and stays as written. FF
  // alone is not valid UTF-8 and becomes the replacement character U+FFFD.
  EXPECT_EQ(asset_path("halvane-ui://localhost/%E2%82%AC%ZZ", kOrigin), "€%ZZ");
  EXPECT_EQ(asset_path("halvane-ui://localhost/%FF", kOrigin), "\xEF\xBF\xBD");
}

TEST(PageHandler, AnEmptyTableAnswersTheFailure) {
  const assets::Table empty({}, {});
  // With no index page to fall back on, the answer is an error naming the path asked for.
  const auto r = get(empty, "halvane-ui://localhost/x");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "asset not found: x");
  EXPECT_EQ(header(r, "Content-Type"), "text/plain");
}

}  // namespace
}  // namespace ovist_desktop::context
