#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "cloud/media.h"
#include "support/cloud_stand_in.h"

namespace ovist_desktop::cloud::media {
namespace {

TEST(MediaScheme, BoundsEveryVideoRequestToAFourMebibyteWindow) {
  // Range ends are inclusive, so a window from 100 stops at 100 + 4194303 = 4194403. A reversed
  // range shrinks to its first byte (500-100 gives 500-500), and a suffix length is clamped to
  // between 1 and 4194304. Malformed input, several ranges or another unit fall back to the first
  // window. At the top of 64 bits the end saturates instead of wrapping, while a start one higher
  // doesn't fit and counts as malformed.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "bytes=0-4194303"},
      {"bytes=0-", "bytes=0-4194303"},
      {"bytes=100-200", "bytes=100-200"},
      {"bytes=100-99999999", "bytes=100-4194403"},
      {"bytes=500-100", "bytes=500-500"},
      {"bytes=-0", "bytes=-1"},
      {"bytes=-9999999999", "bytes=-4194304"},
      {"bytes=-abc", "bytes=0-4194303"},
      {"bytes=5", "bytes=0-4194303"},
      {"bytes=0-1,5-6", "bytes=0-4194303"},
      {"bytes=x-1", "bytes=0-4194303"},
      {"items=0-1", "bytes=0-4194303"},
      {" bytes= 7 - 9 ", "bytes=7-9"},
      {"bytes=+5-", "bytes=5-4194308"},
      {"bytes=18446744073709551615-", "bytes=18446744073709551615-18446744073709551615"},
      {"bytes=18446744073709551616-", "bytes=0-4194303"},
  };
  // A null entry means no range header. It has to become nullopt first, because a string_view
  // can't be built from a null pointer.
  for (const auto& [asked, sent] : cases)
    EXPECT_EQ(upstream_range(asked ? std::optional<std::string_view>(asked) : std::nullopt), sent) << (asked ? asked : "none");
}

TEST(MediaScheme, KnowsOnlyTheCloudMediaRoutes) {
  // An id may have 64 characters but not 65. The other limits are tested in the same way: ten
  // digits for a segment or piece pass and eleven fail, and a filmstrip sheet needs its eight
  // digits and .jpg. Matching is case-sensitive, and a trailing slash is refused.
  const std::string id64(64, 'a'), id65(65, 'a');
  const std::pair<std::string, std::optional<MediaRoute>> cases[] = {
      {"/v1/clips/abc-1/video", MediaRoute::clip_video},
      {"/v1/clips/abc/thumbnail", MediaRoute::clip_thumbnail},
      {"/v1/sessions/s1/segments/0123456789", MediaRoute::session_segment},
      {"/v1/sessions/s1/filmstrip/00000001.jpg", MediaRoute::filmstrip_sheet},
      {"/v1/clips/" + id64 + "/video", MediaRoute::clip_video},
      {"/v1/clips/abc/video/", std::nullopt},
      {"/v1/Clips/abc/video", std::nullopt},
      {"/v2/clips/abc/video", std::nullopt},
      {"/v1/clips/" + id65 + "/video", std::nullopt},
      {"/v1/clips/a_b/video", std::nullopt},
      {"/v1/sessions/s1/segments/01234567890", std::nullopt},
      {"/v1/sessions/s1/filmstrip/0000001.jpg", std::nullopt},
      {"/v1/sessions/s1/filmstrip/00000001.png", std::nullopt},
      {"/v1/clips/abc/filmstrip/00000001.jpg", std::nullopt},
      {"/v1/sessions/s1/storyboard/00000001.jpg", std::nullopt},
      {"/v1/sessions/s1/filmstrip/index.json", std::nullopt},
      {"//v1/clips/abc/video", std::nullopt},
      {"/v1/playbacks/0b6f3a52-8c1e-4d2a-9f7b-2c4e6a8b0d1f/pieces/0", MediaRoute::playback_piece},
      {"/v1/playbacks/p1/pieces/4294967295", MediaRoute::playback_piece},
      {"/v1/playbacks/p1/pieces/01234567890", std::nullopt},
      {"/v1/playbacks/p1/pieces/", std::nullopt},
      {"/v1/playbacks/p1/pieces/0/", std::nullopt},
      {"/v1/playbacks/p_1/pieces/0", std::nullopt},
      {"/v1/playbacks/p1/Pieces/0", std::nullopt},
      {"/v1/playbacks/p1", std::nullopt},
      {"/v1/playbacks/p1/signal", std::nullopt},
      {"/v1/playbacks/p1/pieces/0/upload", std::nullopt},
  };
  for (const auto& [path, route] : cases) EXPECT_EQ(parse_route(path), route) << path;
}

struct MediaTest : ::testing::Test {
  // Members are initialised in declaration order, and cloud's initialiser uses both
  // stand_in.origin() and store, so those two must stay above it. Each test gets a new fixture, so
  // no redirect or token carries over.
  testing::CloudStandIn stand_in;
  std::shared_ptr<MemorySessionStore> store = std::make_shared<MemorySessionStore>();
  std::shared_ptr<Cloud> cloud = std::make_shared<Cloud>(stand_in.origin(), store, HttpClient(HttpOptions{"ua"}));
  MediaScheme scheme;
  std::string clip;
  void SetUp() override {
    // 5 MiB, or 5242880 bytes, is more than one 4 MiB window, so a single answer can't hold the
    // clip. The repeating alphabet makes a body cut at a slightly wrong offset compare unequal.
    for (int i = 0; i < 5 * 1024 * 1024; ++i) clip += static_cast<char>('a' + i % 26);
    stand_in.media(clip, true);
    stand_in.accept_token("tok");
  }
  // Names are compared exactly, so callers pass them in lower case. A missing header gives an
  // empty string, the same as an empty value.
  static std::string header(const framework::SchemeResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return {};
  }
};

TEST_F(MediaTest, AsksTheCloudWithTheTokenOnceThenStorageWithout) {
  ASSERT_TRUE(store->set(stand_in.origin(), "tok"));
  auto first = scheme.handle(cloud, "/v1/clips/abc/video", "bytes=100-99999999");
  EXPECT_EQ(first.status, 206) << first.body;
  EXPECT_EQ(first.body, clip.substr(100, 4194304));
  EXPECT_EQ(header(first, "content-range"), "bytes 100-4194403/5242880");
  EXPECT_EQ(header(first, "cache-control"), "no-store");
  // Starts right after the first answer's last byte, 4194403. The remaining 5242880 - 4194404 =
  // 1048476 bytes fit in one window, so the body is the clip's whole tail.
  auto second = scheme.handle(cloud, "/v1/clips/abc/video", "bytes=4194404-");
  EXPECT_EQ(second.status, 206);
  EXPECT_EQ(second.body, clip.substr(4194404));
  const auto seen = stand_in.seen();
  // Two calls make three requests: cloud, storage, storage. The second call goes straight to the
  // remembered storage address, and the token must not travel there.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1/clips/abc/video");
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_EQ(seen[0].range, "bytes=100-4194403");
  EXPECT_EQ(seen[1].target, "/storage/1/v1/clips/abc/video");
  EXPECT_EQ(seen[2].target, "/storage/1/v1/clips/abc/video");
  EXPECT_EQ(seen[2].authorization, "");
}

TEST_F(MediaTest, ARelayedPlaybackPieceIsWindowedLikeAVideo) {
  ASSERT_TRUE(store->set(stand_in.origin(), "tok"));
  // An open end is bounded too: 10 + 4194303 = 4194313.
  auto piece = scheme.handle(cloud, "/v1/playbacks/p-1/pieces/7", "bytes=10-");
  EXPECT_EQ(piece.status, 206) << piece.body;
  EXPECT_EQ(piece.body, clip.substr(10, 4194304));
  EXPECT_EQ(header(piece, "content-range"), "bytes 10-4194313/5242880");
  const auto seen = stand_in.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/v1/playbacks/p-1/pieces/7");
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_EQ(seen[0].range, "bytes=10-4194313");
  EXPECT_EQ(seen[1].target, "/storage/1/v1/playbacks/p-1/pieces/7");
  EXPECT_EQ(seen[1].authorization, "");
}

TEST_F(MediaTest, AnExpiredStorageAddressSendsUsBackToTheCloud) {
  ASSERT_TRUE(store->set(stand_in.origin(), "tok"));
  stand_in.media(clip, false);  // absolute locations this time
  ASSERT_EQ(scheme.handle(cloud, "/v1/clips/abc/video", "").status, 206);
  // From here the remembered address is refused, so the next call must recover by itself and the
  // caller still sees a plain 206.
  stand_in.expire_storage();
  auto again = scheme.handle(cloud, "/v1/clips/abc/video", "bytes=0-9");
  EXPECT_EQ(again.status, 206);
  EXPECT_EQ(again.body, "abcdefghij");
  const auto seen = stand_in.seen();
  // The first call takes two requests. The second takes three: the stale storage address, the
  // cloud again with the token, then the new storage address.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].target, "/storage/1/v1/clips/abc/video");  // 403
  EXPECT_EQ(seen[3].authorization, "Bearer tok");
  EXPECT_EQ(seen[4].target, "/storage/2/v1/clips/abc/video");
}

TEST_F(MediaTest, AnswersPlainTextWhenItCantServe) {
  struct Case {
    bool cloud;
    const char* path;
    int status;
    const char* body;
  };
  // The cases fix the order of the checks. The first has a bad path as well but gets 503, so a
  // missing cloud is noticed before the route. The second is signed out as well but gets 404, so
  // the route is judged before the token.
  const Case cases[] = {
      {false, "/v1/Clips/abc/video", 503, "Halvane Cloud is off in this build"},
      {true, "/v1/Clips/abc/video", 404, "not a cloud media route"},
      {true, "/v1/clips/abc/video", 401, "signed out of Halvane Cloud"},
  };
  // The store must still be empty during this loop, or the third case wouldn't be signed out. The
  // token is set after it.
  for (const auto& c : cases) {
    auto r = scheme.handle(c.cloud ? cloud : nullptr, c.path, "");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(header(r, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "cache-control"), "");
  }
  // A token the cloud refuses: its 401 passes through.
  ASSERT_TRUE(store->set(stand_in.origin(), "revoked"));
  EXPECT_EQ(scheme.handle(cloud, "/v1/clips/abc/thumbnail", "").status, 401);
}

TEST_F(MediaTest, ANewSessionDoesntReuseTheOldOnesRedirects) {
  ASSERT_TRUE(store->set(stand_in.origin(), "tok"));
  ASSERT_EQ(scheme.handle(cloud, "/v1/clips/abc/video", "").status, 206);
  stand_in.accept_token("tok2");
  ASSERT_TRUE(store->set(stand_in.origin(), "tok2"));
  ASSERT_EQ(scheme.handle(cloud, "/v1/clips/abc/video", "").status, 206);
  const auto seen = stand_in.seen();
  // Both calls go to the cloud and then to storage. Had the old redirect been reused, there would
  // be three requests and the third would carry no token.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2].authorization, "Bearer tok2");
}

// A loopback listener whose accept queue is full and never served: the kernel drops every new
// connection's SYN, so a client's connect never completes.
struct NeverAccepts {
  // -1 marks a descriptor that was never opened, which the destructor skips.
  int listener = -1;
  int filler = -1;
  // Stays 0 when any step of the setup fails; the test asserts on it before going on.
  int port = 0;
  NeverAccepts() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // The zeroed address asks the kernel for a free port, and getsockname writes the chosen one
    // back into it for the connect below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port = ntohs(at.sin_port);
    // The one connection a backlog of 0 queues: made, never accepted.
    filler = ::socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes this handshake without an accept. The socket has to stay open for the
    // object's lifetime, so that its place in the queue remains taken.
    if (::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) port = 0;
  }
  ~NeverAccepts() {
    if (filler >= 0) ::close(filler);
    if (listener >= 0) ::close(listener);
  }
};

TEST(MediaScheme, AHostThatNeverCompletesAConnectionFailsAtTheConnectDeadline) {
  NeverAccepts host;
  ASSERT_NE(host.port, 0);
  auto store = std::make_shared<MemorySessionStore>();
  const std::string origin = "http://127.0.0.1:" + std::to_string(host.port);
  // Without a token the answer would be 401, and the connect would never be tried.
  ASSERT_TRUE(store->set(origin, "tok"));
  auto cloud = std::make_shared<Cloud>(origin, store, HttpClient(HttpOptions{"ua"}));
  MediaScheme scheme;
  const auto start = std::chrono::steady_clock::now();
  auto answer = scheme.handle(cloud, "/v1/clips/abc/thumbnail", "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.status, 502) << answer.body;
  // Not refused at once: the connect was waited for, up to its own deadline and not the whole
  // request's (60 s), however loaded the machine.
  EXPECT_GE(took, kConnectTimeout - std::chrono::milliseconds(500));
  EXPECT_LT(took, kRequestTimeout - std::chrono::seconds(15));
}

}  // namespace
}  // namespace ovist_desktop::cloud::media
