// The cloud request layer against the stand-in: which reply becomes which error and its text,
// the time limit, and that no error text carries the token or a presigned query.
#include "recorder/cloud/client/cloud_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cloud_support.h"
#include "recorder/cloud/client/transfers.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

namespace client = cloud::client;
namespace pc = ovist_protocol::cloud;
using namespace std::chrono_literals;

constexpr std::string_view kPlanRoute = "POST /v1/stand-in/objects/{name}/upload";

class CloudRequests : public ::testing::Test {
 protected:
  // The API base gets a trailing slash on purpose, so each request made this way also shows that
  // the client joins base and path without a double slash.
  client::CloudClient make(std::string token, client::Timeouts timeouts = {}) {
    return client::make_client(http_, cloud_.url() + "/", cloud_.url(), std::move(token), timeouts);
  }
  // Blocks the test thread until the coroutine ends. Client and digest are passed as parameters,
  // not captured, so the coroutine frame owns its copies and does not depend on the lambda object.
  client::CloudResult<pc::UploadPlan> plan(const client::CloudClient& cloud) {
    pc::UploadDigest digest;
    digest.size = 3;
    // The exact JSON made from this digest is compared in EachReplyBecomesItsErrorAndText, so a
    // change here must be made there too.
    digest.sha256 = std::string(64, '0');
    digest.part_md5 = {"x"};
    return rt_.block_on([](client::CloudClient c, pc::UploadDigest d) -> ovist_runtime::Task<client::CloudResult<pc::UploadPlan>> {
      co_return co_await client::send_json(c, client::api_url(c, "/stand-in/objects/a/upload"), d);
    }(cloud, digest));
  }

  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  std::shared_ptr<client::HttpClient> http_ = std::make_shared<client::HttpClient>();
  CloudStandIn cloud_;
  std::string token_ = cloud_.add_device(DeviceId::generate());
};

TEST_F(CloudRequests, EachReplyBecomesItsErrorAndText) {
  // One queued reply and the error expected from it. `limit` says whether the error must carry the
  // account limit parsed from the body.
  struct Case {
    StandInResponse reply;
    std::string text;  // a prefix when `prefix`
    bool prefix = false;
    bool limit = false;
  };
  // The text after the status is the body's `message` if there is one, else the status's reason
  // phrase, else the word "error", as 599 has no phrase. An HTML body is not quoted. A 200 whose
  // body cannot be read as a plan counts as unreachable, both for valid JSON that lacks fields and
  // for broken JSON.
  const std::vector<Case> cases{
      {StandInResponse::empty(404), "Halvane Cloud answered 404 Not Found: Not Found"},
      {StandInResponse::json(402, R"({"code":"planLimit","message":"the account's storage is full",)"
                                  R"("limit":{"type":"storageFull","used":12,"limit":10}})"),
       "Halvane Cloud answered 402 Payment Required: the account's storage is full", false, true},
      {StandInResponse::api_error(400, "badRequest", "size is too large"),
       "Halvane Cloud answered 400 Bad Request: size is too large"},
      {StandInResponse::json(500, R"({"error":"boom"})"), "Halvane Cloud answered 500 Internal Server Error: Internal Server Error"},
      {StandInResponse::empty(599), "Halvane Cloud answered 599 <unknown status code>: error"},
      {StandInResponse::html(502, "<html><body>Bad Gateway</body></html>"), "Halvane Cloud answered 502 Bad Gateway: Bad Gateway"},
      {StandInResponse::json(200, R"({"type":"parts"})"), "Halvane Cloud is unreachable: cannot read the reply: ", true},
      {StandInResponse::json(200, R"({"type":"stored"} x)"), "Halvane Cloud is unreachable: cannot read the reply: ", true},
  };
  const auto c = make(token_);
  for (const auto& k : cases) {
    // The fault serves one request, so each case meets its own reply and the route works normally
    // again after the loop.
    cloud_.fault(std::string(kPlanRoute), StandInFault{.reply = k.reply, .times = 1});
    auto got = plan(c);
    ASSERT_FALSE(got) << k.text;
    const auto text = got.error().display();
    if (k.prefix) EXPECT_TRUE(text.starts_with(k.text)) << text;
    else EXPECT_EQ(text, k.text);
    const auto* answered = got.error().answered();
    // `prefix` has a second meaning here: those cases are the unreadable 200 replies, which must
    // not be reported as an answer from the cloud.
    EXPECT_EQ(answered != nullptr, !k.prefix) << text;
    if (answered) {
      EXPECT_EQ(answered->status, k.reply.status);
      EXPECT_EQ(answered->limit.has_value(), k.limit) << text;
    }
    EXPECT_EQ(text.find(token_), std::string::npos);
  }
  // Every request carried the bearer, the JSON type and the digest.
  const auto seen = cloud_.requests(kPlanRoute);
  // One request per case also proves that the client does not retry, not even after a 500 or 502.
  // The assertion guards the indexing below.
  ASSERT_EQ(seen.size(), cases.size());
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].path, "/v1/stand-in/objects/a/upload");  // the base's trailing "/" is gone
  EXPECT_EQ(seen[0].body, R"({"size":3,"sha256":")" + std::string(64, '0') + R"(","partMd5":["x"]})");

  // A stand-in that knows the token plans; one that does not refuses it.
  EXPECT_TRUE(plan(c)) << "the route itself answers";
  auto stranger = plan(make("not-a-token"));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().display(), "Halvane Cloud answered 401 Unauthorized: the device token is not valid");
}

TEST_F(CloudRequests, SilenceBeyondTheLimitIsUnreachable) {
  cloud_.fault(std::string(kPlanRoute), StandInFault{.hold = true});
  const auto started = std::chrono::steady_clock::now();
  // The 300 ms limit on the whole call is the one meant to fire, being shorter than the stall
  // limit of 1 s.
  auto got = plan(make(token_, client::Timeouts{.api = 300ms, .stall = 1s}));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_unreachable());
  EXPECT_NE(got.error().display().find("timed out"), std::string::npos) << got.error().display();
  // A loose bound that tolerates a slow machine; it only shows that the call ends by its own limit
  // and does not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  cloud_.release();
}

TEST_F(CloudRequests, TheTokenNeverTravelsInPlainTextButToALoopbackHost) {
  auto c = client::make_client(http_, "http://cloud.example", "http://cloud.example", token_);
  auto got = plan(c);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(),
            "Halvane Cloud is unreachable: refusing to send the device token over plain http to cloud.example");
  EXPECT_TRUE(cloud_.requests().empty());
}

// Accepts and drops all bytes. download_checked needs a sink even where the test expects no byte
// to arrive.
class Discard final : public client::BodySink {
 public:
  bool write(std::string_view) override { return true; }
};

// A listening socket on 127.0.0.1 that never accepts: a connection attempt shows as a pending
// connection on it.
class SilentListener {
 public:
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back. A
  // failure is recorded with ADD_FAILURE because a fatal assertion cannot return from a
  // constructor.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    port_ = ntohs(at.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The kernel completes connections into the listen queue without accept(), and a queued one
  // makes the socket readable. The zero timeout makes this a look at the present state, so call it
  // after the client call has returned.
  bool reached() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

TEST_F(CloudRequests, ATokenThatIsNoHeaderValueIsRefusedBeforeAnyRequestLeaves) {
  const std::string kRefused = "Halvane Cloud is unreachable: the device token is not a valid header value";
  // Line breaks, other control characters, DEL and bytes beyond ASCII are covered. The tab is
  // refused too, although HTTP allows one inside a field value.
  for (const char* token : {"abc\r\nx-injected: 1", "line\nfeed", "cr\ronly", "ctl\x01", "tab\tin", "del\x7f",
                            "caf\xC3\xA9"}) {
    // PrintToString escapes the control characters, so the trace of a failing token stays
    // readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(token)));
    // A new listener for each token, so a pending connection can only come from the token under
    // test.
    SilentListener listener;
    // The listener never answers; the short limit keeps a client that did send from holding up the
    // test.
    const auto c = client::make_client(http_, listener.url(), listener.url(), token, client::Timeouts{.api = 500ms});
    auto planned = plan(c);
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().display(), kRefused);
    // The download path is checked apart from the JSON path, since both send the token.
    auto fetched = rt_.block_on([](client::CloudClient cc) -> ovist_runtime::Task<client::CloudResult<client::Download>> {
      co_return co_await client::download_checked(cc, client::api_url(cc, "/clips/x/video"),
                                                  std::make_shared<Discard>());
    }(c));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().display(), kRefused);
    EXPECT_FALSE(listener.reached()) << "a request left with the token";
  }
}

TEST_F(CloudRequests, StorageRefusalsReadTheStorageErrorAndKeepTheQueryOut) {
  // Captures from the most detailed level and starts before the first request, so the search for
  // secrets below covers the client's trace lines as well.
  ovist_runtime::testing::CapturedLog log("trace");
  auto pacer = std::make_shared<client::Pacer>();
  const auto cloud = make(token_);
  const auto put = [&](pc::PresignedRequest request) {
    return rt_.block_on([](client::CloudClient c, pc::PresignedRequest r,
                           std::shared_ptr<client::Pacer> p) -> ovist_runtime::Task<client::CloudResult<client::HttpResponse>> {
      co_return co_await client::put_bytes(c, r, "abc", p);
    }(cloud, std::move(request), pacer));
  };
  auto requests = cloud_.presign("/v1/stand-in/objects/x", pc::UploadDigest{3, "", {"kAFQmDzST7DWlj99KOF/cg=="}});
  ASSERT_EQ(requests.size(), 1u);
  const auto good = requests[0];
  // Takes everything after "sig=", which needs the signature to be the last query parameter. The
  // forged URL below relies on the same order.
  const std::string sig = good.url.substr(good.url.find("sig=") + 4);

  auto forged = good;
  // Same length, different content: the storage must refuse the signature for its value and not
  // for its shape.
  forged.url.replace(forged.url.find("sig=") + 4, std::string::npos, std::string(sig.size(), 'f'));
  auto refused = put(forged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "cloud storage answered 403 Forbidden: AccessDenied: Access Denied");

  // With no XML body to read, the text falls back to the reason phrase. The fault is used up by
  // this one call.
  cloud_.fault("PUT /storage/{object}", StandInFault{.reply = StandInResponse::empty(500), .times = 1});
  auto failed = put(good);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "cloud storage answered 500 Internal Server Error: Internal Server Error");

  auto unsigned_md5 = good;
  // Dropping the headers that came with the presigned request makes the storage refuse it, though
  // the URL and its signature are unchanged.
  unsigned_md5.headers.clear();
  auto mismatch = put(unsigned_md5);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().storage()->status, 403);

  auto nowhere = good;
  // The real signature stays in the URL, so the leak check below has something to find if a
  // connection error quotes its address.
  nowhere.url = fmt::format("http://127.0.0.1:{}/storage/x?part=0&sig={}", closed_port(), sig);
  auto lost = put(nowhere);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().is_unreachable());

  auto bad_header = good;
  // A line break in a header value must fail as an error result and not split the header.
  bad_header.headers.push_back({"x-bad", "a\r\nb"});
  auto invalid = put(bad_header);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().is_unreachable());

  // Covers all five ways to fail: refused by signature, failed by status, refused for missing
  // headers, not connected and not sendable.
  for (const auto& e : {refused.error(), failed.error(), mismatch.error(), lost.error(), invalid.error()}) {
    EXPECT_EQ(e.display().find(sig), std::string::npos) << e.display();
    EXPECT_EQ(e.display().find(token_), std::string::npos) << e.display();
  }
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(sig), std::string::npos) << line;
    EXPECT_EQ(line.find(token_), std::string::npos) << line;
  }

  // The storage saw no authorization and the declared length.
  auto ok = put(good);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->header("etag"), "\"900150983cd24fb0d6963f7d28e17f72\"");
  const auto seen = cloud_.requests("PUT /storage/{object}");
  // back() is the successful upload, because earlier attempts on this route are kept in the same
  // list.
  EXPECT_EQ(seen.back().header("authorization"), std::nullopt);
  EXPECT_EQ(seen.back().header("content-length"), "3");
  EXPECT_EQ(seen.back().header("content-md5"), "kAFQmDzST7DWlj99KOF/cg==");
}

TEST(StorageErrorText, CodeAndMessageOrTheOnePresent) {
  // With both elements the text is "Code: Message", with one it is that one alone. A repeated
  // element counts by its first occurrence, and an unclosed one counts as absent, which gives
  // nullopt and not a partial text.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", "AccessDenied: Access Denied"},
      {"<Error><Code>NoSuchKey</Code></Error>", "NoSuchKey"},
      {"<Error><Message>slow down</Message></Error>", "slow down"},
      {"<Error><Code>A</Code><Code>B</Code></Error>", "A"},
      {"<Error><Code>unclosed</Error>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(client::storage_error_text(body), text) << body;
}

}  // namespace
}  // namespace ovist_recorder::testing
