#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "cloud/cloud.h"
#include "cloud/http_client.h"
#include "cloud/signin/login.h"
#include "cloud/signin/sign_in.h"
#include "runtime/runtime.h"
#include "support/cloud_stand_in.h"
#include "support/other_user_request.h"
#include "support/peer_close.h"

namespace ovist_desktop::cloud::signin {
namespace {

using testing::CloudStandIn;

constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

TEST(SignInRules, TheSecretPairAndTheStateAreFortyThreeCharactersOfUrlSafeBase64) {
  auto a = make_secret_pair(), b = make_secret_pair();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->verifier.size(), 43u);
  EXPECT_EQ(a->challenge.size(), 43u);
  EXPECT_NE(a->verifier, b->verifier);
  EXPECT_EQ(a->verifier.find_first_not_of(kUrlSafe), std::string::npos);
  auto s = make_state(), t = make_state();
  ASSERT_TRUE(s && t);
  EXPECT_EQ(s->size(), 43u);
  EXPECT_EQ(s->find_first_not_of(kUrlSafe), std::string::npos);
  EXPECT_NE(*s, *t);
  // Worked out apart from the code (Python hashlib and base64).
  EXPECT_EQ(challenge_of("dBjftJeZ4CVP-mJ92K1cdU7oKlMeU3pBb59YhnLvH8Q"), "BdZJf31llAKVSqSjgOFDgS0rk-ZF3sV5KaAPrfA4oIQ");
}

TEST(SignInRules, TheLoginAddressKeepsReturnToAndGetsOurRedirect) {
  const std::string origin = "https://c.example";
  ASSERT_TRUE(login_address("https://C.example/v1/auth/steam/login#frag", origin, "r", "c", "s"));
  EXPECT_EQ(*login_address("https://C.example/v1/auth/steam/login?returnTo=%2Fa&x=1&returnTo=b+c&redirectUri=evil&state=old#frag", origin,
                           "http://127.0.0.1:5/callback", "CH", "ST-_"),
            "https://C.example/v1/auth/steam/login?returnTo=%2Fa&returnTo=b+c&redirectUri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&codeChallenge=CH&state=ST-_#frag");
  for (auto bad : {"https://other.example/v1/auth/steam/login", "https://c.example/v1/auth/twitch/login", "https://c.example/v1/auth/steam/login/",
                   "https://c.example/v1/auth/Steam/login", "https://u@c.example/v1/auth/steam/login", "not a url"})
    EXPECT_FALSE(login_address(bad, origin, "r", "c", "s")) << bad;
}

TEST(SignInRules, EachRequestToTheListenerMeansOneThing) {
  // The attempt's state, as make_state gives it.
  const std::string state = "q3Vb-x_9LmN0pQrStUvWxYz0123456789AbCdEfGhIj";
  struct Case {
    const char* head;
    const char* means;  // "code:…", "error:…", "ended" or "wrong state"
  };
  const Case cases[] = {
      {"GET /callback?code=abc&state={} HTTP/1.1\r\n\r\n", "code:abc"},
      {"GET http://127.0.0.1:9/callback?state={}&code=a%20b HTTP/1.1\r\n\r\n", "code:a b"},
      {"GET /callback?code=x&error=nope&state={} HTTP/1.1\r\n\r\n", "code:x"},
      {"GET /callback?code=&error=access_denied&state={} HTTP/1.1\r\n\r\n", "error:access_denied"},
      {"GET /callback?error=&state={} HTTP/1.1\r\n\r\n", "error:"},
      {"GET /callback?state={} HTTP/1.1\r\n\r\n", "ended"},
      {"GET /callback HTTP/1.1\r\n\r\n", "ended"},
      {"GET /callback/?code=a&state={} HTTP/1.1\r\n\r\n", "ended"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", "ended"},
      {"POST /callback?code=a&state={} HTTP/1.1\r\n\r\n", "ended"},
      // A code or an error without this attempt's state, whatever else it carries.
      {"GET /callback?code=abc HTTP/1.1\r\n\r\n", "wrong state"},
      {"GET /callback?code=abc&state= HTTP/1.1\r\n\r\n", "wrong state"},
      {"GET /callback?code=abc&state={}x HTTP/1.1\r\n\r\n", "wrong state"},
      {"GET /callback?code=abc&state=q3Vb-x_9LmN0pQrStUvWxYz0123456789AbCdEfGhIJ HTTP/1.1\r\n\r\n", "wrong state"},
      {"GET /callback?code=abc&state=q3Vb HTTP/1.1\r\n\r\n", "wrong state"},
      {"GET /callback?code=abc&state=other&state={} HTTP/1.1\r\n\r\n", "wrong state"},
      {"GET /callback?code=abc&State={} HTTP/1.1\r\n\r\n", "wrong state"},
      {"GET /callback?error=access_denied HTTP/1.1\r\n\r\n", "wrong state"},
  };
  for (const auto& c : cases) {
    const std::string head = fmt::format(fmt::runtime(c.head), state);
    auto got = read_callback(head, state);
    std::string means = "ended";
    if (auto* k = std::get_if<Code>(&got)) means = "code:" + k->code;
    if (auto* e = std::get_if<Error>(&got)) means = "error:" + e->reason;
    if (std::holds_alternative<WrongState>(got)) means = "wrong state";
    EXPECT_EQ(means, c.means) << head;
  }
}

TEST(SignInRules, ThePagesEscapeTheReason) {
  const auto failed = answer(Error{"<b>no</b> & 'x'"});
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: "));
  EXPECT_NE(failed.find("<p>Reason: &lt;b&gt;no&lt;/b&gt; &amp; &#39;x&#39;</p>"), std::string::npos);
  EXPECT_NE(failed.find("<p class=next>Close this tab and sign in again from Halvane.</p>"), std::string::npos);
  EXPECT_NE(failed.find("<title>Sign-in didn&#39;t finish · Halvane</title>"), std::string::npos);
  const auto ended = answer(NotACallback{});
  EXPECT_TRUE(ended.starts_with("HTTP/1.1 404 Not Found\r\n"));
  const auto body = ended.substr(ended.find("\r\n\r\n") + 4);
  EXPECT_NE(ended.find("content-length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(body.find("data:image/jpeg;base64,/9j/"), std::string::npos);
  EXPECT_EQ(answer(WrongState{}),
            "HTTP/1.1 400 Bad Request\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 46\r\ncache-control: no-store\r\n"
            "connection: close\r\n\r\nThis isn't the sign-in Halvane is waiting for.");
}

// The test's browser: follows the login page's redirect to the listener, on a thread of its
// own as a real browser would, and keeps the address it was sent to and the page it ended on.
struct FakeBrowser {
  std::mutex m;
  std::string address, page;
  std::vector<std::thread> threads;
  ~FakeBrowser() { finish(); }
  // Waits for the browser to show its last page.
  const std::string& finished_page() {
    finish();
    return page;
  }
  void finish() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
  Browser open() {
    return [this](const std::string& a) -> std::expected<void, std::string> {
      std::lock_guard g(m);
      address = a;
      threads.emplace_back([this, a] {
        HttpClient client(HttpOptions{"browser"});
        auto login = client.send({"GET", a, {}, {}});
        if (!login || !login->header("location")) return;
        auto back = client.send({"GET", std::string(*login->header("location")), {}, {}});
        std::lock_guard g2(m);
        if (back) page = back->body;
      });
      return {};
    };
  }
};

struct SignInTest : ::testing::Test {
  CloudStandIn stand_in;
  std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
  std::shared_ptr<Cloud> cloud = std::make_shared<Cloud>(stand_in.origin(), store, HttpClient(HttpOptions{"ovist-desktop/0.1.2"}));
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{2, 4}};
  FakeBrowser browser;
  std::string login() const { return stand_in.origin() + "/v1/auth/discord/login?returnTo=%2Fsettings"; }
  std::expected<std::string, std::string> run(Limits limits = {}) {
    return rt.block_on(run_sign_in(cloud, login(), rt.blocking(), browser.open(), limits));
  }
};

TEST_F(SignInTest, TheBrowserComesBackWithACodeAndTheTokenIsStored) {
  auto token = run();
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "session-1");
  EXPECT_EQ(**store->get(stand_in.origin()), "session-1");
  const auto address = browser.address;
  EXPECT_TRUE(address.starts_with(stand_in.origin() + "/v1/auth/discord/login?returnTo=%2Fsettings&redirectUri=http%3A%2F%2F127.0.0.1%3A")) << address;
  auto challenge = query_param(address, "codeChallenge");
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->size(), 43u);
  EXPECT_TRUE(query_param(address, "redirectUri")->ends_with("/callback"));
  auto state = query_param(address, "state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 43u);
  EXPECT_NE(address.find("&codeChallenge=" + *challenge + "&state=" + *state), std::string::npos) << address;
  EXPECT_NE(browser.finished_page().find("<h1>You&#39;re signed in</h1>"), std::string::npos);
  for (const auto& s : stand_in.seen()) EXPECT_EQ(s.authorization, "") << s.target;
}

TEST_F(SignInTest, ARefusedLoginFailsWithItsReason) {
  stand_in.fail_login("access_denied");
  EXPECT_EQ(run().error(), "the login failed: access_denied");
  EXPECT_NE(browser.finished_page().find("Reason: access_denied"), std::string::npos);
  EXPECT_EQ(*store->get(stand_in.origin()), std::nullopt);
}

TEST_F(SignInTest, TheCloudsRefusalsReadAsTheirMessageOrStatus) {
  struct Case {
    testing::StandInAnswer answer;
    const char* error;
  };
  const Case cases[] = {
      {{400, "application/json", R"({"code":"badRequest","message":"the code expired"})"}, "Halvane Cloud didn't accept the sign-in: the code expired"},
      {{502, "text/html", "<html>Bad Gateway</html>"}, "Halvane Cloud didn't accept the sign-in: it answered 502 Bad Gateway"},
      {{302, "text/plain", ""}, "Halvane Cloud didn't accept the sign-in: it answered 302 Found"},
  };
  // The browser's tab says the sign-in didn't finish, and why, not that it is signed in.
  const auto says_why = [&](const std::string& error) {
    const auto& whole = browser.finished_page();
    const std::string page = whole.substr(std::min(whole.find("<h1>"), whole.size()), 300);  // its texts
    EXPECT_NE(page.find("<h1>Sign-in didn&#39;t finish</h1>"), std::string::npos) << page;
    std::string reason;  // as the page writes it, up to any quoted name
    for (const char ch : error.substr(0, error.find('`'))) reason += ch == '\'' ? std::string("&#39;") : std::string(1, ch);
    EXPECT_NE(page.find("Reason: " + reason), std::string::npos) << page;
  };
  for (const auto& c : cases) {
    stand_in.answer_token(c.answer);
    EXPECT_EQ(run().error(), c.error);
    says_why(c.error);
  }
  stand_in.answer_token({200, "application/json", R"({"token":"t"})"});
  const auto unreadable = run().error();
  EXPECT_TRUE(unreadable.starts_with("Halvane Cloud didn't accept the sign-in: missing field `expiresAt`")) << unreadable;
  says_why(unreadable);
  EXPECT_EQ(*store->get(stand_in.origin()), std::nullopt);
}

TEST_F(SignInTest, AnotherOriginIsNotOurLogin) {
  const std::string other = "https://elsewhere.example/v1/auth/steam/login";
  EXPECT_EQ(rt.block_on(run_sign_in(cloud, other, rt.blocking(), browser.open())).error(), other + " is not this app's Halvane Cloud login");
  EXPECT_EQ(browser.address, "");
}

TEST_F(SignInTest, ASecondSignInEndsTheFirst) {
  // The first browser never comes back.
  Browser idle = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  auto first = rt.spawn(run_sign_in(cloud, login(), rt.blocking(), idle));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto second = run();
  auto first_result = rt.block_on([](auto h) -> ovist_runtime::Task<std::expected<std::string, std::string>> {
    auto r = co_await h.join();
    co_return r ? *r : std::unexpected(std::string("join failed"));
  }(std::move(first)));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first_result.error(), "another sign-in started");
}

TEST_F(SignInTest, CancellingEndsTheWait) {
  Browser idle = [](const std::string&) -> std::expected<void, std::string> { return {}; };
  auto waiting = rt.spawn(run_sign_in(cloud, login(), rt.blocking(), idle));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cloud->cancel_pending();
  auto result = rt.block_on([](auto h) -> ovist_runtime::Task<std::expected<std::string, std::string>> {
    auto r = co_await h.join();
    co_return r ? *r : std::unexpected(std::string("join failed"));
  }(std::move(waiting)));
  EXPECT_EQ(result.error(), "another sign-in started");
}

// A sign-in whose browser only keeps the address it was sent to, so the test plays the browser.
struct WaitingSignIn {
  std::promise<std::string> sent;
  std::string address;  // the login address with this attempt's redirect and state
  std::optional<ovist_runtime::JoinHandle<std::expected<std::string, std::string>>> run;

  WaitingSignIn(SignInTest& t, Limits limits) {
    Browser keep = [this](const std::string& a) -> std::expected<void, std::string> {
      sent.set_value(a);
      return {};
    };
    auto got = sent.get_future();
    run.emplace(t.rt.spawn(run_sign_in(t.cloud, t.login(), t.rt.blocking(), keep, limits)));
    if (got.wait_for(std::chrono::seconds(10)) == std::future_status::ready) address = got.get();
  }
  std::string redirect() const { return query_param(address, "redirectUri").value_or(""); }
  std::string state() const { return query_param(address, "state").value_or(""); }
  // The browser at the login page, sent back to the listener by the stand-in: the page it shows.
  std::expected<HttpResponse, std::string> come_back(const std::string& login) const {
    HttpClient client(HttpOptions{"browser"});
    auto login_page = client.send({"GET", login, {}, {}});
    if (!login_page) return login_page;
    if (!login_page->header("location")) return std::unexpected(std::string("the login page didn't redirect"));
    return client.send({"GET", std::string(*login_page->header("location")), {}, {}});
  }
  std::expected<std::string, std::string> result(ovist_runtime::Runtime& rt) {
    return rt.block_on([](auto h) -> ovist_runtime::Task<std::expected<std::string, std::string>> {
      auto r = co_await h.join();
      co_return r ? *r : std::unexpected(std::string("join failed"));
    }(std::move(*run)));
  }
  // The browser comes back through the stand-in to the signed-in page, the token the attempt
  // ends with is the one stored, and it was the only code traded.
  void expect_signed_in_alone(SignInTest& t) {
    auto page = come_back(address);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<h1>You&#39;re signed in</h1>"), std::string::npos);
    auto token = result(t.rt);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(**t.store->get(t.stand_in.origin()), *token);
    int exchanges = 0;
    for (const auto& s : t.stand_in.seen()) exchanges += s.target == "/v1/auth/desktop/token";
    EXPECT_EQ(exchanges, 1);
  }
};

// A raw connection to the listener named in the browser's address.
int connect_to(const std::string& redirect) {
  const auto colon = redirect.rfind(':');
  const int port = std::stoi(redirect.substr(colon + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

// One request on its own connection: everything the listener answered before it closed.
std::string exchange(const std::string& redirect, std::string_view request) {
  const int fd = connect_to(redirect);
  if (fd < 0) return "refused";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  while (true) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST_F(SignInTest, ACallbackWithoutThisAttemptsStateIsRefusedAndTheWaitGoesOn) {
  WaitingSignIn waiting(*this, Limits{std::chrono::seconds(30), std::chrono::seconds(5)});
  ASSERT_NE(waiting.address, "") << "the browser was never opened";
  // Another local program that found the port: a code of its own, with a wrong state or none, and
  // a made-up failure. Each gets 400; none ends the attempt.
  for (const std::string& target : {"/callback?code=planted&state=" + std::string(43, 'A'), std::string("/callback?code=planted"),
                                   "/callback?code=planted&state=" + waiting.state().substr(0, 42),
                                   std::string("/callback?error=access_denied")}) {
    const auto got = exchange(waiting.redirect(), "GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << target << "\n" << got;
  }
  // Then the browser this attempt sent, with the state the stand-in gives back.
  // Only the browser's code was traded.
  waiting.expect_signed_in_alone(*this);
}

// A program of another user that read the attempt's address (a browser's command line is there
// for every user to see) comes back first with a code of its own account and the right state: it
// is closed unread, its code is never traded, and this user's browser still signs in.
TEST_F(SignInTest, AnotherUsersCallbackIsClosedUnreadAndTheBrowserSignsIn) {
  WaitingSignIn waiting(*this, Limits{std::chrono::seconds(30), std::chrono::seconds(5)});
  ASSERT_NE(waiting.address, "") << "the browser was never opened";
  const std::string redirect = waiting.redirect();
  const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  const ovist_runtime::testing::OtherUserRequest other(
      port, "GET /callback?code=planted&state=" + waiting.state() + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n");
  if (!other.unavailable().empty()) {
    cloud->cancel_pending();
    (void)waiting.result(rt);
    GTEST_SKIP() << other.unavailable();
  }
  const auto outcome = other.outcome();
  EXPECT_TRUE(outcome == "reset" || outcome == "closed") << outcome;
  waiting.expect_signed_in_alone(*this);
}

TEST_F(SignInTest, ATricklingClientIsClosedAtTheHeadDeadlineAndTheBrowserGetsThrough) {
  constexpr auto kHead = std::chrono::milliseconds(1000);
  WaitingSignIn waiting(*this, Limits{std::chrono::seconds(30), kHead});
  ASSERT_NE(waiting.address, "") << "the browser was never opened";
  // A head that never ends, a byte a tenth of the deadline apart: each read is quick, the head is
  // not.
  const int slow = connect_to(waiting.redirect());
  ASSERT_GE(slow, 0);
  const std::string endless = "GET /callback?code=" + std::string(4000, 'a');
  const auto closed = ovist_runtime::testing::closed_while_trickling(slow, endless, kHead / 10, kHead / 10, 3 * kHead);
  ::close(slow);
  ASSERT_TRUE(closed) << "still open after three deadlines";
  EXPECT_GE(*closed, kHead - std::chrono::milliseconds(50));
  EXPECT_LE(*closed, kHead + std::chrono::milliseconds(400));
  auto page = waiting.come_back(waiting.address);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 200);
  auto token = waiting.result(rt);
  EXPECT_TRUE(token) << token.error();
}

TEST_F(SignInTest, OversizedAndIdleConnectionsDontEndTheWait) {
  WaitingSignIn waiting(*this, Limits{std::chrono::seconds(30), std::chrono::milliseconds(300)});
  ASSERT_NE(waiting.address, "") << "the browser was never opened";
  const std::string back = waiting.redirect();
  // An idle connection first: it must not hold the callback back past its head deadline.
  const int idle = connect_to(back);
  ASSERT_GE(idle, 0);
  // Then a head over 8,192 bytes: dropped without an answer.
  const int big = connect_to(back);
  const std::string huge = "GET /callback?code=x HTTP/1.1\r\nx-pad: " + std::string(9000, 'a') + "\r\n\r\n";
  (void)::send(big, huge.data(), huge.size(), MSG_NOSIGNAL);
  char c;
  EXPECT_LE(::recv(big, &c, 1, 0), 0);
  ::close(big);
  // Then the browser with a code from the stand-in, for a challenge that isn't ours.
  auto page = waiting.come_back(stand_in.origin() + "/v1/auth/steam/login?redirectUri=" + back + "&codeChallenge=unused&state=" + waiting.state());
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->status, 200);
  ::close(idle);
  // The exchange is refused: the wait itself went on.
  EXPECT_EQ(waiting.result(rt).error(), "Halvane Cloud didn't accept the sign-in: the code verifier doesn't match");
}

}  // namespace
}  // namespace ovist_desktop::cloud::signin
