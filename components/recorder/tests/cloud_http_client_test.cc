// The outgoing HTTP client against a stand-in on 127.0.0.1, and the reading of the cloud API's
// refusals: deadlines, the body cap, no redirects, no other schemes, and the error texts.
#include "recorder/cloud/client/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "cloud_stand_in/cloud_stand_in.h"
#include "cloud_support.h"
#include "recorder/cloud/client/cloud_error.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

using cloud::client::CloudError;
using cloud::client::HttpClient;
using cloud::client::HttpRequest;
using cloud::client::HttpResponse;
using cloud::client::HttpResult;

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs one exchange to its end on the test's thread. The client goes in as a pointer and the
  // request by value, both as parameters, so they live in the coroutine's frame and not in the
  // temporary closure.
  HttpResult send(HttpClient& client, HttpRequest request) {
    auto got = rt_.block_on([](HttpClient* c, HttpRequest r) -> ovist_runtime::Task<std::optional<HttpResult>> {
      co_return co_await c->send(std::move(r));
    }(&client, std::move(request)));
    return std::move(*got);
  }
  // An exchange under way in a task of its own.
  ovist_runtime::JoinHandle<HttpResult> launch(HttpClient& client, HttpRequest request) {
    // Returns while the exchange is still running, so a test can close or destroy the client under
    // it. The result is collected later through outcome().
    return rt_.spawn([](HttpClient* c, HttpRequest r) -> ovist_runtime::Task<HttpResult> {
      co_return co_await c->send(std::move(r));
    }(&client, std::move(request)));
  }
  // The outcome of a started exchange; none if its task failed.
  std::optional<HttpResult> outcome(ovist_runtime::JoinHandle<HttpResult>& pending) {
    // Two levels come back: an empty optional when the task itself failed, otherwise the
    // exchange's own result, which may be an error. Tests therefore check `got && !*got` to see a
    // task that finished with a failed exchange.
    return rt_.block_on([](ovist_runtime::JoinHandle<HttpResult>* h) -> ovist_runtime::Task<std::optional<HttpResult>> {
      auto r = co_await h->join();
      if (!r) co_return std::nullopt;
      co_return std::move(*r);
    }(&pending));
  }
  // Despite its name this is also the base for the PATCH and PUT requests, whose tests set the
  // method and the body afterwards.
  static HttpRequest get(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    HttpRequest r;
    r.url = std::move(url);
    r.timeout = timeout;
    return r;
  }

  // A member of the fixture, so it outlives the clients and servers that are local to the test
  // bodies.
  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
};

TEST_F(HttpClientTest, SendsTheRequestAsGivenAndHandsBackEveryStatusUnchanged) {
  CloudStandIn cloud;
  cloud.on("PATCH", "/v1/echo", [](const SeenRequest& seen) { return StandInResponse::json(201, "made:" + seen.body); },
           CloudStandIn::Auth::none);
  cloud.on("GET", "/moved", [](const SeenRequest&) {
    auto reply = StandInResponse::empty(302);
    reply.headers.emplace_back("Location", "/v1/elsewhere");
    // The same name twice: looking it up below gives the first value, "a".
    reply.headers.emplace_back("X-Two", "a");
    reply.headers.emplace_back("X-Two", "b");
    return reply;
  }, CloudStandIn::Auth::none);
  HttpClient client;
  HttpRequest put = get(cloud.url() + "/v1/echo?x=1");
  put.method = "PATCH";
  put.headers = {{"authorization", "Bearer abc"}, {"content-type", "application/json"}};
  put.body = R"({"name":null})";
  auto got = send(client, put);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, R"(made:{"name":null})");

  auto moved = send(client, get(cloud.url() + "/moved"));
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->status, 302);
  // Reply headers in order, names in lower case.
  EXPECT_EQ(moved->header("location"), "/v1/elsewhere");
  EXPECT_EQ(moved->header("x-two"), "a");
  // Lookup compares names exactly as stored, so a caller has to ask in lower case even if the
  // server wrote "Location".
  EXPECT_EQ(moved->header("Location"), std::nullopt);

  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 2u);  // the redirect was not followed
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].target, "/v1/echo?x=1");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer abc");
  // No Expect header means the body is sent without first asking the server for leave to continue.
  EXPECT_EQ(seen[0].header("expect"), std::nullopt);
  EXPECT_TRUE(seen[0].header("user-agent")->starts_with("ovist-recorder/"));
}

TEST_F(HttpClientTest, FailuresEndTheExchangeWithTheClientsText) {
  CloudStandIn cloud;
  cloud.on("GET", "/big", [](const SeenRequest&) { return StandInResponse::json(200, std::string(5000, 'x')); },
           CloudStandIn::Auth::none);
  cloud.on("GET", "/late", [](const SeenRequest&) { return StandInResponse::json(200, "late"); }, CloudStandIn::Auth::none);
  cloud.fault("GET /late", StandInFault{.hold = true});
  HttpClient::Options options;
  // Below the 5,000 byte bodies served here, so each of them runs into the cap.
  options.max_body = 4096;
  HttpClient client(options);

  auto big = send(client, get(cloud.url() + "/big"));
  // With status 200 a body past the cap fails the whole exchange, since a cut body must not pass
  // for a complete one. The 503 below is treated differently because its status is useful without
  // the body.
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "the reply body is larger than 4096 bytes");

  // A refusal past the cap is still an answer: its status over an empty body, whether the cap
  // stops it at its declared length or (a download's refusal) as its bytes come.
  cloud.on("GET", "/big-refusal", [](const SeenRequest&) {
    return StandInResponse::api_error(503, "unavailable", std::string(5000, 'x'));
  }, CloudStandIn::Auth::none);
  auto refused_big = send(client, get(cloud.url() + "/big-refusal"));
  ASSERT_TRUE(refused_big) << refused_big.error().text;
  EXPECT_EQ(refused_big->status, 503);
  EXPECT_EQ(refused_big->body, "");
  const auto answered = cloud::client::read_error(*refused_big);
  ASSERT_FALSE(answered);
  // The message the server sent was lost with the oversized body, so the status's standard reason
  // phrase stands in its place and appears twice in the text.
  EXPECT_EQ(answered.error().display(), "Halvane Cloud answered 503 Service Unavailable: Service Unavailable");
  // Accepts each piece and stores nothing. Returning true tells the client to go on, so the sink
  // itself does not end the download.
  struct KeepAll final : cloud::client::BodySink {
    bool write(std::string_view) override { return true; }
  };
  HttpRequest download = get(cloud.url() + "/big-refusal");
  download.sink = std::make_shared<KeepAll>();
  auto refused_download = send(client, download);
  ASSERT_TRUE(refused_download) << refused_download.error().text;
  EXPECT_EQ(refused_download->status, 503);
  // The refusal counts as an answer here too, and its bytes do not turn up in the reply's body.
  EXPECT_EQ(refused_download->body, "");

  // The deadline covers the whole exchange.
  auto late = send(client, get(cloud.url() + "/late", std::chrono::milliseconds(300)));
  // The server holds its reply, so the 300 ms limit of this request is what ends it. The default
  // of 30 s would only make the test slow.
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().text.find("timed out"), std::string::npos) << late.error().text;

  auto refused = send(client, get("http://127.0.0.1:" + std::to_string(closed_port())));
  ASSERT_FALSE(refused);
  // The wording comes from the failed connect and may differ between systems, so it only has to be
  // there.
  EXPECT_FALSE(refused.error().text.empty());

  const auto before = cloud.requests().size();
  // Aimed at the port where the test cloud does listen, so the failure comes from the scheme and
  // not from a closed port.
  auto ftp = send(client, get("ftp://127.0.0.1:" + std::to_string(cloud.port()) + "/x"));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(cloud.requests().size(), before);
}

TEST_F(HttpClientTest, ClosingTheClientEndsAnExchangeInFlight) {
  CloudStandIn cloud;
  cloud.on("GET", "/slow", [](const SeenRequest&) { return StandInResponse::json(200, "late"); }, CloudStandIn::Auth::none);
  cloud.fault("GET /slow", StandInFault{.hold = true});
  auto client = std::make_unique<HttpClient>();
  auto pending = launch(*client, get(cloud.url() + "/slow", std::chrono::seconds(120)));
  // Waits until the request has reached the server. Without this the client could be gone before
  // the exchange had begun, and nothing would be in flight.
  ASSERT_TRUE(cloud.wait_requests("GET /slow", 1, std::chrono::seconds(30)));
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  // Well inside the exchange's two minutes: it did not run to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  auto got = outcome(pending);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ((*got).error().text, "the recorder is shutting down");
}

// close() ends the exchange in flight without the client going, and every later exchange is
// refused before it reaches the network.
TEST_F(HttpClientTest, CloseEndsAnExchangeInFlightAndRefusesTheNext) {
  CloudStandIn cloud;
  cloud.on("GET", "/slow", [](const SeenRequest&) { return StandInResponse::json(200, "late"); }, CloudStandIn::Auth::none);
  cloud.fault("GET /slow", StandInFault{.hold = true});
  HttpClient client;
  auto pending = launch(client, get(cloud.url() + "/slow", std::chrono::seconds(120)));
  ASSERT_TRUE(cloud.wait_requests("GET /slow", 1, std::chrono::seconds(30)));
  client.close();
  auto got = outcome(pending);
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ((*got).error().text, "the recorder is shutting down");

  const auto before = cloud.requests().size();
  // The reply to this path is still held, so an answer with the shutdown text shows that the
  // client refused by itself. The unchanged request count confirms it.
  const auto next = send(client, get(cloud.url() + "/slow"));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text, "the recorder is shutting down");
  EXPECT_EQ(cloud.requests().size(), before);
}

// A body of `pieces` pieces of 1,000 bytes; from the second on, each waits `wait` first.
class WaitingBody final : public cloud::client::BodySource {
 public:
  WaitingBody(int pieces, std::chrono::milliseconds wait) : left_(pieces), wait_(wait) {}
  std::expected<std::string, std::string> read() override {
    // An empty piece marks the end of the body.
    if (left_ == 0) return std::string();
    --left_;
    return std::string(1000, 'b');
  }
  // An empty optional means that the next piece can be read now; a task is something to await
  // first. Handing back a task, not sleeping in here, is what lets the client keep its thread
  // free.
  std::optional<ovist_runtime::Task<void>> wait_for(std::uint64_t) override {
    if (first_) {
      first_ = false;
      return std::nullopt;
    }
    return ovist_runtime::time::sleep(wait_);
  }
  void sent(std::uint64_t n) override { sent_ += n; }
  std::uint64_t sent_bytes() const { return sent_; }

 private:
  int left_;
  std::chrono::milliseconds wait_;
  bool first_ = true;
  // Atomic because the client adds to it while the test polls it through sent_bytes().
  std::atomic<std::uint64_t> sent_{0};
};

TEST_F(HttpClientTest, StreamedBodiesWaitWithoutHoldingAThreadAndEndWhenTheClientCloses) {
  CloudStandIn cloud;
  cloud.on("PUT", "/up/{name}", [](const SeenRequest& seen) { return StandInResponse::json(200, std::to_string(seen.body_size)); },
           CloudStandIn::Auth::none);
  HttpClient::Options options;
  // One thread of each kind, so a single body that held a thread while waiting would already block
  // everything after it.
  options.threads = 1;
  options.storage_threads = 1;
  auto client = std::make_unique<HttpClient>(options);
  const auto put = [&](std::string name, std::shared_ptr<cloud::client::BodySource> body, std::uint64_t length) {
    HttpRequest r = get(cloud.url() + "/up/" + name, std::chrono::seconds(120));
    r.method = "PUT";
    r.source = std::move(body);
    // Has to match what the source will deliver: pieces times 1,000, so 2,000 for two and 5,000
    // for five.
    r.source_length = length;
    r.lane = cloud::client::Lane::storage;
    return r;
  };
  // Three bodies that wait an hour after their first piece, more than the client has threads.
  std::vector<std::shared_ptr<WaitingBody>> held;
  std::vector<ovist_runtime::JoinHandle<HttpResult>> pending;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_shared<WaitingBody>(2, std::chrono::hours(1)));
    pending.push_back(launch(*client, put("held" + std::to_string(i), held.back(), 2000)));
  }
  // Some bytes sent from each of the three shows that all have got past their first piece and are
  // now in the hour's wait.
  ASSERT_TRUE(eventually([&] { return std::all_of(held.begin(), held.end(), [](const auto& b) { return b->sent_bytes() > 0; }); }));

  // Meanwhile a body whose pieces wait a little goes through, and so does storage work.
  auto quick = send(*client, put("quick", std::make_shared<WaitingBody>(5, std::chrono::milliseconds(20)), 5000));
  ASSERT_TRUE(quick) << quick.error().text;
  EXPECT_EQ(quick->body, "5000");
  HttpRequest plain = get(cloud.url() + "/up/plain");
  plain.method = "PUT";
  plain.body = "abc";
  plain.lane = cloud::client::Lane::storage;
  auto direct = send(*client, plain);
  ASSERT_TRUE(direct) << direct.error().text;
  EXPECT_EQ(direct->body, "3");

  // Must end all three waits, though an hour is left in each and the requests themselves allow 120
  // s.
  client.reset();
  for (auto& p : pending) {
    auto got = outcome(p);
    ASSERT_TRUE(got && !*got);
    EXPECT_EQ((*got).error().text, "the recorder is shutting down");
  }
}

TEST(CloudError, RefusedRepliesBecomeAnsweredWithTheirMessage) {
  struct Case {
    HttpResponse reply;
    std::string text;
    bool with_limit = false;
  };
  // The server's message is used only if the whole body parses as an error. HTML, an empty body,
  // two JSON objects in a row and the unknown code "teapot" all fall back to the status's reason
  // phrase, and 599, which has none, to "error".
  const std::vector<Case> cases{
      {{402, R"({"code":"unavailable","message":"storage is full","limit":{"type":"storageFull","used":5,"limit":4}})"},
       "Halvane Cloud answered 402 Payment Required: storage is full",
       true},
      {{404, R"({"code":"notFound","message":"no such clip"})"}, "Halvane Cloud answered 404 Not Found: no such clip"},
      {{502, "<html>bad</html>"}, "Halvane Cloud answered 502 Bad Gateway: Bad Gateway"},
      {{599, ""}, "Halvane Cloud answered 599 <unknown status code>: error"},
      {{400, R"({"code":"badRequest","message":"a"} {"code":"badRequest","message":"b"})"},
       "Halvane Cloud answered 400 Bad Request: Bad Request"},
      {{409, R"({"code":"teapot","message":"no"})"}, "Halvane Cloud answered 409 Conflict: Conflict"},
  };
  for (const auto& c : cases) {
    auto r = cloud::client::read_error(c.reply);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.text);
    ASSERT_TRUE(r.error().answered());
    EXPECT_EQ(r.error().answered()->status, c.reply.status);
    // Only the 402 reply carries a limit; for the others it must be absent and not a limit filled
    // with zeros.
    EXPECT_EQ(r.error().answered()->limit.has_value(), c.with_limit) << c.text;
  }
  // A reply that is no refusal passes through unchanged, so callers can run each reply through
  // read_error and go on with the result.
  auto none = cloud::client::read_error(HttpResponse{204, ""});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 204);
  EXPECT_EQ(CloudError::unreachable("Connection refused").display(), "Halvane Cloud is unreachable: Connection refused");
}

}  // namespace
}  // namespace ovist_recorder::testing
