#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <fmt/format.h>

#include "cloud/media_listener.h"
#include "support/cloud_stand_in.h"
#include "support/loopback.h"
#include "support/other_user_request.h"
#include "support/peer_close.h"

namespace ovist_desktop::cloud::media {
namespace {

// The secret has to match as the exact first segment: case counts, `%64` isn't decoded to `d`, and
// one character more or less fails. What follows it is passed on from its slash with the query cut
// off, so "/0123abcd/" gives "/" while "/0123abcd" has no path to give.
TEST(MediaListenerRules, OnlyTargetsUnderTheSecretReachARoute) {
  const std::string s = "0123abcd";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/0123abcd/v1/clips/abc/video", "/v1/clips/abc/video"},
      {"/0123abcd/v1/clips/abc/video?x=1&y", "/v1/clips/abc/video"},
      {"/0123abcd/v1/clips/a%62c/video", "/v1/clips/a%62c/video"},  // forwarded as it came
      {"/0123abcd/", "/"},
      {"/0123abcd", std::nullopt},
      {"/v1/clips/abc/video", std::nullopt},
      {"/0123abce/v1/clips/abc/video", std::nullopt},
      {"/0123ABCD/v1/clips/abc/video", std::nullopt},
      {"/0123abcdx/v1/clips/abc/video", std::nullopt},
      {"/0123abc/v1/clips/abc/video", std::nullopt},
      {"/0123abc%64/v1/clips/abc/video", std::nullopt},
      {"//0123abcd/v1/clips/abc/video", std::nullopt},
      {"/v1/clips/abc/video?0123abcd/", std::nullopt},
      {"http://127.0.0.1:9/0123abcd/v1/clips/abc/video", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(route_path(target, s), path) << target;
}

// The host must be the numeric address with the listener's port. Origin and referer may both be
// empty, but one that is present has to name a listed page, and a good origin doesn't make up for
// a bad referer.
TEST(MediaListenerRules, OnlyOurPagesOnThisListenersOwnAddressAreServed) {
  const std::vector<std::string> pages{"halvane-ui://localhost", "http://127.0.0.1:5174"};
  struct Case {
    std::string host, origin, referer;
    bool served;
  };
  const Case cases[] = {
      {"127.0.0.1:4100", "", "", true},
      {"127.0.0.1:4100", "halvane-ui://localhost", "halvane-ui://localhost/clips", true},
      {"127.0.0.1:4100", "http://127.0.0.1:5174", "http://127.0.0.1:5174/", true},
      {"127.0.0.1:4100", "", "http://127.0.0.1:5174", true},
      {"127.0.0.1:4100", "https://evil.example", "", false},
      {"127.0.0.1:4100", "null", "", false},
      {"127.0.0.1:4100", "", "http://127.0.0.1:5174.evil.example/", false},
      {"127.0.0.1:4100", "", "http://127.0.0.1:51740/", false},
      {"127.0.0.1:4100", "", "http://127.0.0.1:9000/page", false},
      {"127.0.0.1:4100", "halvane-ui://localhost", "https://evil.example/", false},
      {"", "", "", false},
      {"127.0.0.1", "", "", false},
      {"127.0.0.1:4101", "", "", false},
      {"localhost:4100", "", "", false},
      {"evil.example:4100", "", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(from_our_pages(c.host, c.origin, c.referer, 4100, pages), c.served) << c.host << " | " << c.origin << " | " << c.referer;
}

TEST(MediaListenerRules, TheReplyCarriesTheHandlersHeadersAndClosesTheConnection) {
  const framework::SchemeResponse r{206, {{"content-type", "video/mp4"}, {"cache-control", "no-store"}}, "abc"};
  EXPECT_EQ(http_reply(r, false),
            "HTTP/1.1 206 Partial Content\r\ncontent-type: video/mp4\r\ncache-control: no-store\r\ncontent-length: 3\r\nconnection: close\r\n\r\nabc");
  // The flag drops the body, as a HEAD reply needs, yet the length still states the 3 bytes that a
  // GET would carry.
  EXPECT_EQ(http_reply(r, true),
            "HTTP/1.1 206 Partial Content\r\ncontent-type: video/mp4\r\ncache-control: no-store\r\ncontent-length: 3\r\nconnection: close\r\n\r\n");
}

// A connection to the listener of the test, with a receive deadline so that no case can hang.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    // No descriptor is left open on this path; exchange() turns the -1 into "refused".
    return -1;
  }
  const timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Everything the listener writes until it closes; "timed out" when it neither writes nor closes.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    // A receive deadline that runs out replaces what had arrived with "timed out", so a listener
    // that hangs can't pass for one that closed. Another error, such as a reset, returns the bytes
    // received before it.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? "timed out" : out;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends one request and returns the raw reply. "refused" means that no connection was made, and an
// empty string that it ended without a reply. The result of the send is ignored because the
// listener may close before it has taken the whole request, and MSG_NOSIGNAL keeps that from
// raising SIGPIPE.
std::string exchange(std::uint16_t port, std::string_view request) {
  const int fd = connect_to(port);
  if (fd < 0) return "refused";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out = read_all(fd);
  ::close(fd);
  return out;
}

struct MediaListenerTest : ::testing::Test {
  testing::CloudStandIn stand_in;
  std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
  std::shared_ptr<Cloud> cloud = std::make_shared<Cloud>(stand_in.origin(), store, HttpClient(HttpOptions{"ua"}));
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{1, 4}};
  std::unique_ptr<MediaListener> listener;
  std::string clip;

  void SetUp() override {
    // 5 MiB is more than one 4 MiB window, so the clip takes two fetches. The alphabet doesn't
    // divide the window evenly: byte 4,194,304 is 'k', not 'a', so a window sent twice or from the
    // wrong offset shows up in the comparison.
    for (int i = 0; i < 5 * 1024 * 1024; ++i) clip += static_cast<char>('a' + i % 26);
    stand_in.media(clip, true);
    stand_in.accept_token("tok");
    ASSERT_TRUE(store->set(stand_in.origin(), "tok"));
  }
  void listen(ListenerLimits limits = {}) {
    auto started = MediaListener::start(rt, cloud, std::make_shared<MediaScheme>(), {"halvane-ui://localhost"}, limits);
    ASSERT_TRUE(started) << started.error();
    listener = std::move(*started);
  }
  // The secret path of the run, "/{secret}".
  std::string secret_path() const { return listener->base().substr(std::string("http://127.0.0.1:").size() + std::to_string(listener->port()).size()); }
  // The listener was started on this runtime, so it goes first, while the runtime is still
  // running.
  void TearDown() override {
    listener.reset();
    rt.shutdown();
  }
};

TEST_F(MediaListenerTest, ServesTheMediaRoutesUnderASecretOfThisRun) {
  listen();
  const std::string base = listener->base();
  // rfind with position 0 can match just at the start, so this is a prefix test.
  ASSERT_EQ(base.rfind(fmt::format("http://127.0.0.1:{}/", listener->port()), 0), 0u) << base;
  const std::string secret = secret_path().substr(1);
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto again = MediaListener::start(rt, cloud, std::make_shared<MediaScheme>(), {"halvane-ui://localhost"});
  ASSERT_TRUE(again);
  // The base ends with the secret and no slash, so its last 64 characters are the secret. Two
  // listeners in one process must not share it.
  EXPECT_NE((*again)->base().substr((*again)->base().size() - 64), secret);

  HttpClient client(HttpOptions{"media element"});
  // A range with a stated end is cut to one window, however far it reaches: 100 to 99999999 comes
  // back as 100 to 4194403, which is 4,194,304 bytes.
  auto first = client.send({"GET", base + "/v1/clips/abc/video", {{"range", "bytes=100-99999999"}}, {}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, 206);
  EXPECT_TRUE(first->body == clip.substr(100, 4194304)) << first->body.size();
  EXPECT_EQ(first->header("content-range"), "bytes 100-4194403/5242880");
  EXPECT_EQ(first->header("content-type"), "video/mp4");
  EXPECT_EQ(first->header("cache-control"), "no-store");
  auto head = client.send({"HEAD", base + "/v1/clips/abc/video", {{"range", "bytes=4194404-"}}, {}});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 206);
  // The open range counts to the end of the clip, 5,242,880 - 4,194,404 = 1,048,476 bytes, though
  // a HEAD reply has no body.
  EXPECT_EQ(head->header("content-length"), std::to_string(clip.size() - 4194404));
  EXPECT_EQ(head->body, "");
  auto piece = client.send({"GET", base + "/v1/playbacks/p-1/pieces/3?t=1", {}, {}});
  ASSERT_TRUE(piece) << piece.error();
  EXPECT_EQ(piece->status, 206);
  // No range is an open one: the whole piece, in two windows.
  EXPECT_TRUE(piece->body == clip) << piece->body.size();

  const auto seen = stand_in.seen();
  // Two requests for the first GET (cloud, then storage), one for the HEAD, and three for the
  // piece: cloud, storage, then storage again for its second window.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].target, "/v1/clips/abc/video");
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_EQ(seen[0].range, "bytes=100-4194403");
  EXPECT_EQ(seen[1].target, "/storage/1/v1/clips/abc/video");
  // The second range goes to storage straight away, without the token; the method is not passed on.
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].target, "/storage/1/v1/clips/abc/video");
  EXPECT_EQ(seen[2].authorization, "");
  // The listener asks for a full window even where the file ends sooner: 4194404 + 4194304 - 1 =
  // 8388707, past the clip's last byte at 5242879.
  EXPECT_EQ(seen[2].range, "bytes=4194404-8388707");
  EXPECT_EQ(seen[3].target, "/v1/playbacks/p-1/pieces/3");
  EXPECT_EQ(seen[3].authorization, "Bearer tok");
  EXPECT_EQ(seen[3].range, "bytes=0-4194303");
  EXPECT_EQ(seen[5].range, "bytes=4194304-8388607");
}

// More is sent when the request was open, the reply is a 206 with a readable content-range, the
// body is as long as that range says, and bytes remain after it. With "bytes 10-13/20" and four
// bytes of body, 14 to 19 are left; "bytes 16-19/20" already ends the file, and three bytes for
// 10-13 don't add up.
TEST(MediaListenerRules, OnlyAnOpenRangeAnsweredWithPartOfALongerFileGoesOn) {
  const framework::SchemeResponse first{206, {{"content-type", "video/mp4"}, {"content-range", "bytes 10-13/20"}}, "abcd"};
  const framework::SchemeResponse last{206, {{"content-range", "bytes 16-19/20"}}, "abcd"};
  const framework::SchemeResponse whole{200, {{"content-type", "video/mp4"}}, "abcd"};
  const framework::SchemeResponse short_body{206, {{"content-range", "bytes 10-13/20"}}, "abc"};
  const framework::SchemeResponse bad_range{206, {{"content-range", "bytes 10-x/20"}}, "abcd"};
  const std::tuple<const framework::SchemeResponse*, std::string, std::optional<std::uint64_t>> cases[] = {
      {&first, "bytes=10-", 20}, {&first, "", 20},          {&first, "bytes=10-13", std::nullopt}, {&first, "bytes=-4", std::nullopt},
      {&first, "bytes=x-", std::nullopt}, {&last, "bytes=16-", std::nullopt}, {&whole, "", std::nullopt},
      {&short_body, "bytes=10-", std::nullopt}, {&bad_range, "bytes=10-", std::nullopt},
  };
  for (const auto& [response, range, total] : cases) {
    const auto rest = rest_to_send(*response, range);
    EXPECT_EQ(rest ? std::optional<std::uint64_t>(rest->total) : std::nullopt, total) << range << " " << response->body;
    if (rest) {
      // `first` is where the reply began, not the next byte to fetch. It is 10 for the empty
      // request range as well, so it comes from the content-range.
      EXPECT_EQ(rest->first, 10u);
    }
  }
}

TEST_F(MediaListenerTest, AnOpenRangeGetsTheWholeRestOneWindowAtATime) {
  listen();
  HttpClient client(HttpOptions{"media element"});
  auto rest = client.send({"GET", listener->base() + "/v1/clips/abc/video", {{"range", "bytes=100-"}}, {}});
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(rest->status, 206);
  // One reply covers the whole rest, though it is fetched in two windows: 4,194,304 bytes and then
  // 1,048,476.
  EXPECT_EQ(rest->header("content-range"), "bytes 100-5242879/5242880");
  EXPECT_TRUE(rest->body == clip.substr(100)) << rest->body.size();
  const auto seen = stand_in.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].range, "bytes=100-4194403");
  EXPECT_EQ(seen[2].range, "bytes=4194404-8388707");
  EXPECT_EQ(seen[2].authorization, "");
}

TEST_F(MediaListenerTest, AnyOtherAddressIsRefusedAndTheCloudIsNeverAsked) {
  listen();
  const std::string secret = secret_path().substr(1);
  std::string wrong = secret;
  // Changes just the last digit, and always to a different one, so a comparison that stopped early
  // would let it through.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  std::string upper = secret;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The same bytes answer each bad target below, so the reply doesn't tell a near miss from a
  // request without any secret.
  const std::string refused = "HTTP/1.1 404 Not Found\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 9\r\nconnection: close\r\n\r\nnot found";
  const std::string targets[] = {
      "/v1/clips/abc/video",
      "/" + wrong + "/v1/clips/abc/video",
      "/" + secret.substr(0, 63) + "/v1/clips/abc/video",
      "/" + upper + "/v1/clips/abc/video",
      "/v1/clips/abc/video?secret=" + secret,
      "/" + secret,
      "http://127.0.0.1/" + secret + "/v1/clips/abc/video",
  };
  for (const auto& target : targets) {
    // The host here has no port, which on its own would earn a 403. The 404 shows that the target
    // is judged before the headers.
    EXPECT_EQ(exchange(listener->port(), "GET " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\nrange: bytes=0-\r\n\r\n"), refused) << target;
  }
  // Not HTTP at all, with or without the secret.
  EXPECT_EQ(exchange(listener->port(), "hello\r\n\r\n"), refused);
  // The secret is right, but the request line has no HTTP version.
  EXPECT_EQ(exchange(listener->port(), "GET /" + secret + "/v1/clips/abc/video\r\n\r\n"), refused);
  // The secret and a path that isn't a route: the handler's own refusal, still without the cloud.
  const std::string host = fmt::format("host: 127.0.0.1:{}\r\n", listener->port());
  // `Clips` with a capital isn't a route. The host line has to be correct here, or the page check
  // would answer before the handler could.
  EXPECT_NE(exchange(listener->port(), "GET /" + secret + "/v1/Clips/abc/video HTTP/1.1\r\n" + host + "\r\n").find("\r\n\r\nnot a cloud media route"),
            std::string::npos);
  // The secret from another page, or under another name for this address: refused too.
  const std::string elsewhere[] = {
      host + "referer: http://127.0.0.1:8080/watch\r\n",
      host + "origin: https://evil.example\r\n",
      "host: rebound.example:" + std::to_string(listener->port()) + "\r\n",
      "",
  };
  // The target is right in each case, so the headers alone decide, and the answer is 403 instead
  // of 404. The empty entry sends no host at all, which is refused too.
  for (const auto& headers : elsewhere) {
    const std::string got = exchange(listener->port(), "GET /" + secret + "/v1/clips/abc/video HTTP/1.1\r\n" + headers + "\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 403 Forbidden\r\n")) << headers << got;
  }
  // Checked after all the exchanges, so it covers the 404, handler and 403 cases together.
  EXPECT_TRUE(stand_in.seen().empty());
}

// A program of another user that learnt the address, secret and all: its request is closed unread
// and the cloud never hears of it, while this user's media element is still served.
TEST_F(MediaListenerTest, AnotherUsersConnectionIsClosedUnread) {
  listen();
  const std::string request = "GET " + secret_path() + "/v1/clips/abc/video HTTP/1.1\r\n" +
                              fmt::format("host: 127.0.0.1:{}\r\nrange: bytes=0-9\r\n\r\n", listener->port());
  const ovist_runtime::testing::OtherUserRequest other(listener->port(), request);
  if (!other.unavailable().empty()) GTEST_SKIP() << other.unavailable();
  const auto outcome = other.outcome();
  // Both endings are valid: closing a socket with unread bytes in it sends a reset, while closing
  // before the request has arrived is an ordinary close.
  EXPECT_TRUE(outcome == "reset" || outcome == "closed") << outcome;
  EXPECT_TRUE(stand_in.seen().empty());
  // The identical request from this user succeeds, which rules out a malformed request as the
  // reason for the close.
  const auto own = exchange(listener->port(), request);
  EXPECT_TRUE(own.starts_with("HTTP/1.1 206 Partial Content\r\n") && own.ends_with("\r\n\r\nabcdefghij")) << own;
}

TEST_F(MediaListenerTest, SilentAndOversizedHeadsHoldNothingBack) {
  listen(ListenerLimits{8192, std::chrono::milliseconds(300), std::chrono::seconds(60), 32});
  // Connected first and left silent, so the exchanges below run while it waits for its head
  // deadline of 300 ms.
  const int idle = connect_to(listener->port());
  ASSERT_GE(idle, 0);
  // A head over 8,192 bytes is dropped unanswered, even under the secret.
  const std::string huge = "GET " + secret_path() + "/v1/clips/abc/video HTTP/1.1\r\nx-pad: " + std::string(9000, 'a') + "\r\n\r\n";
  EXPECT_EQ(exchange(listener->port(), huge), "");
  // A request while the silent connection is open is answered.
  HttpClient client(HttpOptions{"media element"});
  auto answered = client.send({"GET", listener->base() + "/v1/clips/abc/video", {{"range", "bytes=0-9"}}, {}});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->body, "abcdefghij");
  // And the silent one is closed once its head deadline passes.
  EXPECT_EQ(read_all(idle), "");
  ::close(idle);
  // Both belong to the answered request, one to the cloud and one to storage; the oversized head
  // added none.
  EXPECT_EQ(stand_in.seen().size(), 2u);
}

TEST_F(MediaListenerTest, AHeadTrickledAByteAtATimeIsClosedAtItsDeadline) {
  constexpr auto kHead = std::chrono::milliseconds(1000);
  listen(ListenerLimits{8192, kHead, std::chrono::seconds(60), 32});
  const int slow = connect_to(listener->port());
  ASSERT_GE(slow, 0);
  // Under the secret, so only the deadline can turn it away; each byte comes well within what a
  // single read could wait.
  const std::string endless = "GET " + secret_path() + "/v1/clips/abc/video HTTP/1.1\r\nx-pad: " + std::string(4000, 'a');
  std::optional<std::chrono::steady_clock::duration> closed;
  // The text has no closing blank line and is shorter than the 8,192-byte limit, so neither a
  // finished head nor its size can end the connection. It runs on a thread of its own so that the
  // request below overlaps it.
  std::thread trickle([&] { closed = ovist_runtime::testing::closed_while_trickling(slow, endless, kHead / 10, kHead / 10, 3 * kHead); });
  // Meanwhile a media element is served.
  HttpClient client(HttpOptions{"media element"});
  auto answered = client.send({"GET", listener->base() + "/v1/clips/abc/video", {{"range", "bytes=0-9"}}, {}});
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the program. `closed` is written by that thread and may be read just after
  // this.
  trickle.join();
  ::close(slow);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->body, "abcdefghij");
  ASSERT_TRUE(closed) << "still open after three deadlines";
  // The deadline covers the head as a whole. One that restarted with each byte wouldn't expire at
  // gaps of 100 ms, so a close between 950 and 1,400 ms shows that it isn't extended.
  EXPECT_GE(*closed, kHead - std::chrono::milliseconds(50));
  EXPECT_LE(*closed, kHead + std::chrono::milliseconds(400));
}

TEST_F(MediaListenerTest, ConnectionsOverTheLimitAreClosedUnanswered) {
  // Two connections at most, and a head deadline of 30 s so that the silent ones don't expire and
  // free a place during the test.
  listen(ListenerLimits{8192, std::chrono::seconds(30), std::chrono::seconds(60), 2});
  const int a = connect_to(listener->port()), b = connect_to(listener->port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // The listener takes connections in order, so the two silent ones are counted before the third.
  EXPECT_EQ(exchange(listener->port(), "GET " + secret_path() + "/v1/clips/abc/thumbnail HTTP/1.1\r\n\r\n"), "");
  EXPECT_TRUE(stand_in.seen().empty());
  ::close(a);
  ::close(b);
}

TEST_F(MediaListenerTest, DroppedItTakesNoMoreConnections) {
  listen();
  // Read now, because the listener is gone after the reset.
  const auto port = listener->port();
  listener.reset();
  std::string got;
  // The port may stay open for a moment after the reset returns, so this polls, pausing 10 ms
  // between tries for up to 500 tries, and stops at the first refused connection.
  for (int attempt = 0; attempt < 500 && got != "refused"; ++attempt) {
    got = exchange(port, "GET / HTTP/1.1\r\n\r\n");
    if (got != "refused") std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got, "refused");
}


// The program ends while the media handler waits on a cloud that never answers (for up to its
// request limit, a minute, two or three times over): the runtime's shutdown abandons the request,
// so it ends without waiting for the cloud.
TEST(MediaListenerEnd, AMediaRequestWaitingOnTheCloudDoesntHoldTheShutdown) {
  testing::SilentPeer silent;
  const std::string origin = "http://127.0.0.1:" + std::to_string(silent.port());
  auto store = std::make_shared<MemorySessionStore>();
  ASSERT_TRUE(store->set(origin, "tok"));
  ovist_runtime::Runtime runtime{ovist_runtime::RuntimeOptions{1, 4}};
  auto started = MediaListener::start(runtime, std::make_shared<Cloud>(origin, store, HttpClient(HttpOptions{"ua"})), std::make_shared<MediaScheme>(),
                                      {"halvane-ui://localhost"});
  ASSERT_TRUE(started) << started.error();
  auto listener = std::move(*started);
  const std::string base = listener->base();
  const int fd = connect_to(listener->port());
  ASSERT_GE(fd, 0);
  const std::string request = fmt::format("GET {}/v1/clips/abc/video HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: bytes=0-\r\n\r\n",
                                          base.substr(base.find('/', 7)), listener->port());
  // The full length matters: a head sent in part would leave the listener waiting for the rest,
  // and the cloud wouldn't be asked.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Shutdown must not start until the request is waiting on the cloud, or the time measured below
  // would say nothing about abandoning it.
  ASSERT_TRUE(silent.take()) << "the cloud was never asked";

  const auto from = std::chrono::steady_clock::now();
  // The same order as in the fixture's teardown; both steps count towards the time.
  listener.reset();
  runtime.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(15));
  ::close(fd);
}

}  // namespace
}  // namespace ovist_desktop::cloud::media
