// The diagnostic log upload against the stand-in cloud and its storage, with real log files and
// a clock the test moves: what goes up (redacted, through the plan), the throttle, the plans and
// refusals, and the cases that send nothing.
#include "recorder/cloud/connector/log_upload.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "cloud_support.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"
#include "support/captured_log.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace connector = cloud::connector;
namespace pc = ovist_protocol::cloud;
using ovist_runtime::testing::CapturedLog;
using namespace std::chrono_literals;

constexpr std::string_view kPlan = "POST /v1/devices/me/logs/upload";
constexpr std::string_view kLogComplete = "POST /v1/devices/me/logs/complete";

// SipHash-1-3 written out from its definition, to check the digest library's rounds.
std::uint64_t siphash13_zero_keys(std::string_view bytes) {
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

TEST(LogHash, IsSipHashOneThreeOfTheTextAndOneMoreByte) {
  for (const auto& text : std::vector<std::string>{"", "a", "recorder log\n", "1234567", "12345678", std::string(1000, 'x')})
    EXPECT_EQ(connector::log_hash(text), siphash13_zero_keys(text + "\xFF")) << text.size();
}

class LogUpload : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    std::filesystem::create_directories(logs());
  }
  std::filesystem::path logs() { return data_dir() / "logs"; }
  void log(const std::string& text) { put(logs() / "recorder.log", text); }
  void link() { make_handle(true, {}, clock_); }
  std::expected<void, ovist_protocol::api::CommandError> upload(bool throttle) {
    return wait(connector::upload_logs(handle_, throttle));
  }
  std::size_t completions() const { return cloud_.requests(kLogComplete).size(); }
  std::string stored() const {
    auto object = cloud_.object(CloudStandIn::kLogTarget);
    return object ? object->bytes : std::string();
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(true);
};

TEST_F(LogUpload, TheRedactedLogsGoThroughThePlanAndTheCompletion) {
  link();
  const auto token = handle_->link()->token;
  log("started\nlinked with " + token + " as bob@example.com\n");
  ASSERT_TRUE(upload(true).has_value());
  const std::string expected = "--- recorder.log ---\nstarted\nlinked with [redacted] as [email]\n";
  EXPECT_EQ(stored(), expected);
  const auto plan = cloud_.requests(kPlan);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].body, R"({"size":)" + std::to_string(expected.size()) + R"(,"sha256":")" +
                              checksum::sha256_hex(expected) + R"(","partMd5":[")" +
                              checksum::part_md5s_of(expected, checksum::kUploadPartSize)[0] + R"("]})");
  const auto storage = cloud_.requests("PUT /storage/{object}");
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage[0].header("authorization"), std::nullopt);
  EXPECT_EQ(cloud_.requests(kLogComplete)[0].header("authorization"), "Bearer " + token);
  ASSERT_TRUE(handle_->last_log_upload());
  EXPECT_EQ(handle_->last_log_upload()->hash, connector::log_hash(expected));
}

TEST_F(LogUpload, TheThrottleSkipsTheSameTextAndAnythingWithinHalfAnHour) {
  link();
  log("one\n");
  ASSERT_TRUE(upload(true).has_value());
  ASSERT_EQ(completions(), 1u) << "nothing uploaded yet: it goes";
  ASSERT_TRUE(upload(true).has_value());
  EXPECT_EQ(completions(), 1u) << "the same text";
  log("two\n");
  clock_->advance(1799s);
  ASSERT_TRUE(upload(true).has_value());
  EXPECT_EQ(completions(), 1u) << "another text, 1,799 s later";
  clock_->advance(1s);
  ASSERT_TRUE(upload(true).has_value());
  EXPECT_EQ(completions(), 2u) << "another text, 1,800 s later";
  clock_->advance(10h);
  ASSERT_TRUE(upload(true).has_value());
  EXPECT_EQ(completions(), 2u) << "the same text, however long ago";

  // Unthrottled, the same text goes again and the record's time moves.
  const auto before = handle_->last_log_upload()->at;
  clock_->advance(1s);
  ASSERT_TRUE(upload(false).has_value());
  EXPECT_EQ(completions(), 3u);
  EXPECT_EQ(handle_->last_log_upload()->at, before + 10h + 1s);
}

TEST_F(LogUpload, AStoredPlanGoesStraightToTheCompletion) {
  link();
  log("kept already\n");
  ASSERT_TRUE(upload(true).has_value());
  // The cloud holds these bytes now: its next plan for them is `stored`.
  clock_->advance(1s);
  ASSERT_TRUE(upload(false).has_value());
  EXPECT_EQ(cloud_.requests("PUT /storage/{object}").size(), 1u);
  const auto complete = cloud_.requests(kLogComplete);
  ASSERT_EQ(complete.size(), 2u);
  EXPECT_EQ(complete[1].body.find("multipart"), std::string::npos) << complete[1].body;
  EXPECT_EQ(handle_->last_log_upload()->at, clock_->now());
}

TEST_F(LogUpload, RefusalsAreUnavailableWithTheCloudsTextAndKeepTheRecord) {
  link();
  log("first\n");
  ASSERT_TRUE(upload(true).has_value());
  const auto record = handle_->last_log_upload();
  log("second\n");
  const std::vector<std::pair<std::string, std::string>> cases{
      {std::string(kLogComplete), "Halvane Cloud answered 500 Internal Server Error: Internal Server Error"},
      {std::string(kPlan), "Halvane Cloud answered 503 Service Unavailable: Service Unavailable"},
      {"PUT /storage/{object}", "cloud storage answered 500 Internal Server Error: Internal Server Error"},
  };
  for (const auto& [route, text] : cases) {
    const auto status = route == kPlan ? 503u : 500u;
    cloud_.fault(route, StandInFault{.reply = StandInResponse::empty(status), .times = 1});
    const auto got = upload(false);
    ASSERT_FALSE(got.has_value()) << route;
    EXPECT_EQ(got.error(), ovist_protocol::api::CommandError::unavailable(text)) << route;
    EXPECT_EQ(handle_->last_log_upload()->hash, record->hash) << route;
  }
}

TEST_F(LogUpload, FourPacedUploadsInFlightLeaveTheLogUploadNothingToWaitFor) {
  namespace client = cloud::client;
  link();
  log("started\n");
  // Four uploads share 100 kbit/s: each would take minutes, so all four are still going when the
  // log upload runs on the same HTTP client.
  constexpr std::uint64_t kSize = 400'000;
  const std::string footage(kSize, 'f');
  const auto file = data_dir() / "footage.bin";
  put(file, footage);
  const pc::UploadDigest digest{kSize, checksum::sha256_hex(footage), checksum::part_md5s_of(footage, pc::kPartSize)};
  auto pacer = std::make_shared<client::Pacer>();
  pacer->set_cap(100);
  const auto cloud = *cloud::cloud_client(*handle_);
  std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> reached;
  std::vector<ovist_runtime::JoinHandle<client::CloudResult<pc::UploadDone>>> uploads;
  for (int i = 0; i < 4; ++i) {
    reached.push_back(std::make_shared<std::atomic<std::uint64_t>>(0));
    uploads.push_back(rt_.spawn([](client::CloudClient c, std::string name, pc::UploadDigest d, std::filesystem::path f,
                                   std::shared_ptr<client::Pacer> p, std::shared_ptr<std::atomic<std::uint64_t>> at)
                                    -> ovist_runtime::Task<client::CloudResult<pc::UploadDone>> {
      auto plan = co_await client::send_json(c, client::api_url(c, "/stand-in/objects/" + name + "/upload"), d);
      if (!plan) co_return std::unexpected(std::move(plan.error()));
      // Named: GCC 12 can destroy a temporary of an awaiting expression twice.
      client::FileBody progress = client::ProgressBody{[at](std::uint64_t position) { at->store(position); }};
      co_return co_await client::upload_parts(c, *plan, f, d.size, d.sha256, p, std::move(progress));
    }(cloud, "paced-" + std::to_string(i), digest, file, pacer, reached.back())));
  }
  ASSERT_TRUE(eventually([&] {
    return std::all_of(reached.begin(), reached.end(), [](const auto& at) { return at->load() > 0; });
  })) << "the four paced uploads are under way";

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(upload(false).has_value());
  // Behind the paced bodies this would wait for minutes; on its own it takes a moment.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(stored(), "--- recorder.log ---\nstarted\n");
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    EXPECT_FALSE(uploads[i].is_finished()) << i;
    EXPECT_LT(reached[i]->load(), kSize) << i;
    uploads[i].abort();
  }
}

TEST_F(LogUpload, NothingIsSentWithoutLogsWithoutALinkOrWhenTheLogsCannotBeCleaned) {
  link();
  ASSERT_TRUE(upload(true).has_value());
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_FALSE(handle_->last_log_upload().has_value());

  // Logs that cannot be cleaned are not sent, and the caller hears why.
  CapturedLog captured;
  log("token" + std::string(600'000, ' ') + "\n");
  const auto refused = upload(false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ovist_protocol::api::CommandError::internal("cannot redact the logs; nothing sent"));
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_FALSE(handle_->last_log_upload().has_value());
  EXPECT_EQ(captured.matching({" WARN ovist_recorder::cloud::connector: cannot redact the logs; nothing sent", "rule=key/value"})
                .size(),
            1u);

  // Unlinked, the log is not even opened: a reader of this one would wait for a writer forever.
  std::filesystem::remove(logs() / "recorder.log");
  ASSERT_EQ(::mkfifo((logs() / "recorder.log").c_str(), 0600), 0);
  make_handle(false, {}, clock_);
  const auto got = upload(false);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), ovist_protocol::api::CommandError::unavailable("this PC is not linked"));
}

}  // namespace
}  // namespace ovist_recorder::testing
