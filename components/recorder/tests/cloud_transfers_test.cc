// Plans carried out against the stand-in's storage, from a file and from memory, and checked
// downloads: what each part sends, the ETags, the refusals, redirects and checksums.
#include "recorder/cloud/client/transfers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud_support.h"
#include "recorder/checksum.h"
#include "runtime/runtime.h"
#include "temp_dir.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

namespace client = cloud::client;
namespace pc = ovist_protocol::cloud;
using client::CloudResult;
using ovist_runtime::Task;

constexpr std::uint64_t kPart = pc::kPartSize;
constexpr std::string_view kTarget = "/v1/stand-in/objects/clip";
constexpr std::string_view kPut = "PUT /storage/{object}";

// Bytes that differ from part to part, so a misplaced range shows.
std::string pattern(std::uint64_t size) {
  std::string out(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 4096) & 0xFF);
  return out;
}

class StringSink final : public client::BodySink {
 public:
  bool write(std::string_view piece) override {
    bytes.append(piece);
    return true;
  }
  std::string bytes;
};

class CloudTransfers : public ::testing::Test {
 protected:
  CloudTransfers() {
    client_ = client::make_client(std::make_shared<client::HttpClient>(), cloud_.url(), cloud_.url(),
                                  cloud_.add_device(DeviceId::generate()));
  }

  pc::UploadDigest digest_of(const std::string& bytes) {
    return pc::UploadDigest{bytes.size(), checksum::sha256_hex(bytes), checksum::part_md5s_of(bytes, kPart)};
  }
  CloudResult<pc::UploadPlan> ask(const pc::UploadDigest& digest) {
    return rt_.block_on([](client::CloudClient c, pc::UploadDigest d) -> Task<CloudResult<pc::UploadPlan>> {
      co_return co_await client::send_json(c, client::api_url(c, "/stand-in/objects/clip/upload"), d);
    }(client_, digest));
  }
  CloudResult<pc::UploadDone> upload_file(const pc::UploadPlan& plan, std::uint64_t size, const std::string& sha) {
    return rt_.block_on([](client::CloudClient c, pc::UploadPlan p, std::filesystem::path f, std::uint64_t n,
                           std::string s, std::shared_ptr<client::Pacer> pacer,
                           client::CounterBody progress) -> Task<CloudResult<pc::UploadDone>> {
      co_return co_await client::upload_parts(c, p, f, n, s, pacer, progress);
    }(client_, plan, file_, size, sha, pacer_, client::CounterBody{counter_, meter_}));
  }
  CloudResult<pc::UploadDone> upload_memory(const pc::UploadPlan& plan, std::string bytes, const std::string& sha) {
    return rt_.block_on([](client::CloudClient c, pc::UploadPlan p, std::string b, std::string s,
                           std::shared_ptr<client::Pacer> pacer) -> Task<CloudResult<pc::UploadDone>> {
      co_return co_await client::upload_buffer(c, p, std::move(b), s, pacer);
    }(client_, plan, std::move(bytes), sha, pacer_));
  }
  client::CloudResult<void> complete(const pc::UploadDone& done) {
    return rt_.block_on([](client::CloudClient c, pc::UploadDone d) -> Task<CloudResult<void>> {
      auto request = client::api_request(c, "POST", client::api_url(c, "/stand-in/objects/clip/complete"),
                                         ovist_protocol::json::to_json(d));
      auto reply = co_await client::exchange(c, std::move(request));
      if (!reply) co_return std::unexpected(std::move(reply.error()));
      co_return CloudResult<void>();
    }(client_, done));
  }
  CloudResult<client::Download> download(std::string path, std::shared_ptr<StringSink> sink) {
    return rt_.block_on([](client::CloudClient c, std::string url,
                           std::shared_ptr<StringSink> s) -> Task<CloudResult<client::Download>> {
      co_return co_await client::download_checked(c, std::move(url), std::move(s));
    }(client_, cloud_.url() + path, std::move(sink)));
  }
  std::vector<std::uint64_t> part_sizes() {
    std::vector<std::uint64_t> out;
    for (const auto& r : cloud_.requests(kPut)) out.push_back(r.body_size);
    return out;
  }
  void write_file(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }

  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  CloudStandIn cloud_;
  client::CloudClient client_;
  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "clip.mp4";
  std::shared_ptr<client::Pacer> pacer_ = std::make_shared<client::Pacer>();
  std::shared_ptr<std::atomic<std::uint64_t>> counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<cloud::upload::RateMeter> meter_ = std::make_shared<cloud::upload::RateMeter>();
};

TEST_F(CloudTransfers, AFileGoesUpInItsPlannedPartsWithTheirETagsAsSent) {
  const auto bytes = pattern(kPart + 1);
  write_file(bytes);
  const auto digest = digest_of(bytes);
  struct Case {
    std::size_t parts;
    std::vector<std::uint64_t> sent;
  };
  for (const auto& c : {Case{2, {kPart, 1}}, Case{3, {kPart, 1, 0}}}) {
    cloud_.plan(CloudStandIn::PlanKind::multipart, c.parts);
    auto plan = ask(digest);
    ASSERT_TRUE(plan) << plan.error().display();
    const auto before = cloud_.requests(kPut).size();
    auto done = upload_file(*plan, bytes.size(), digest.sha256);
    ASSERT_TRUE(done) << done.error().display();
    auto sizes = part_sizes();
    EXPECT_EQ(std::vector<std::uint64_t>(sizes.begin() + static_cast<long>(before), sizes.end()), c.sent);
    ASSERT_TRUE(done->multipart);
    EXPECT_EQ(done->multipart->upload_id, plan->get<pc::UploadPlan::Multipart>()->upload_id);
    ASSERT_EQ(done->multipart->etags.size(), c.parts);
    for (const auto& etag : done->multipart->etags) EXPECT_TRUE(etag.starts_with('"') && etag.ends_with('"')) << etag;
    EXPECT_EQ(done->size, bytes.size());
    EXPECT_EQ(done->sha256, digest.sha256);
    EXPECT_EQ(counter_->load(), bytes.size());
    if (c.parts == 2) {
      ASSERT_TRUE(complete(*done));
      EXPECT_EQ(cloud_.object(kTarget)->bytes, bytes);
    }
  }
  // Storage saw its signed header, the length and no bearer.
  const auto first = cloud_.requests(kPut).front();
  EXPECT_EQ(first.header("content-length"), std::to_string(kPart));
  EXPECT_EQ(first.header("authorization"), std::nullopt);
  EXPECT_EQ(first.header("content-md5"), digest.part_md5[0]);
}

TEST_F(CloudTransfers, MemoryGoesUpInEveryPlannedPartAndStoredSendsNothing) {
  const auto bytes = pattern(kPart + 1);
  const auto digest = digest_of(bytes);
  // A part past the bytes goes empty, as from a file, and the storage takes the whole.
  cloud_.plan(CloudStandIn::PlanKind::multipart, 3);
  auto plan = ask(digest);
  ASSERT_TRUE(plan);
  auto done = upload_memory(*plan, bytes, digest.sha256);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(part_sizes(), (std::vector<std::uint64_t>{kPart, 1, 0}));
  ASSERT_EQ(done->multipart->etags.size(), 3u);
  ASSERT_TRUE(complete(*done));
  EXPECT_EQ(cloud_.object(kTarget)->bytes, bytes);

  // Fewer parts than the bytes fill are refused before anything goes.
  cloud_.plan(CloudStandIn::PlanKind::multipart, 1);
  plan = ask(digest);
  ASSERT_TRUE(plan);
  write_file(bytes);
  for (const bool from_file : {false, true}) {
    auto refused = from_file ? upload_file(*plan, bytes.size(), digest.sha256) : upload_memory(*plan, bytes, digest.sha256);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Halvane Cloud answered 502 Bad Gateway: the cloud planned 1 parts for 67108865 bytes");
  }
  EXPECT_EQ(part_sizes().size(), 3u);

  // Stored: nothing goes, the counter moves to the size all the same.
  counter_->store(10);
  cloud_.plan(CloudStandIn::PlanKind::stored);
  plan = ask(digest);
  ASSERT_TRUE(plan && plan->is<pc::UploadPlan::Stored>());
  auto stored = upload_file(*plan, bytes.size(), digest.sha256);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (pc::UploadDone{bytes.size(), digest.sha256, std::nullopt}));
  EXPECT_EQ(counter_->load(), bytes.size());
  EXPECT_EQ(meter_->bytes_per_second(), (bytes.size() - 10) / 5);
  EXPECT_EQ(part_sizes().size(), 3u);

  // A single plan of an empty buffer sends an empty body.
  cloud_.plan(CloudStandIn::PlanKind::single);
  plan = ask(digest_of(""));
  ASSERT_TRUE(plan);
  auto empty = upload_memory(*plan, "", checksum::sha256_hex(""));
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(cloud_.requests(kPut).back().header("content-length"), "0");
  EXPECT_EQ(cloud_.requests(kPut).back().body_size, 0u);
}

TEST_F(CloudTransfers, ARefusedPartOrAMissingFileEndsTheUpload) {
  const auto bytes = pattern(1000);
  const auto digest = digest_of(bytes);
  cloud_.plan(CloudStandIn::PlanKind::multipart);
  auto plan = ask(digest);
  ASSERT_TRUE(plan);

  // No file: nothing is sent.
  auto missing = upload_file(*plan, bytes.size(), digest.sha256);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "i/o on " + file_.string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(cloud_.requests(kPut).empty());

  write_file(bytes);
  cloud_.fault(std::string(kPut), StandInFault{.no_etag = true, .times = 1});
  auto no_etag = upload_file(*plan, bytes.size(), digest.sha256);
  ASSERT_FALSE(no_etag);
  EXPECT_EQ(no_etag.error().display(), "cloud storage answered 200 OK: storage answered a part without an ETag");

  // A file shorter than its range fails the exchange.
  write_file(bytes.substr(0, 600));
  auto short_file = upload_file(*plan, bytes.size(), digest.sha256);
  ASSERT_FALSE(short_file);
  EXPECT_TRUE(short_file.error().is_unreachable()) << short_file.error().display();
}

TEST_F(CloudTransfers, DownloadsAreCheckedAgainstTheSumTheCloudNamed) {
  const auto bytes = pattern(300'000);
  const std::string sha = checksum::sha256_hex(bytes);
  cloud_.add_download("/v1/media/direct", {bytes, false, {}});
  cloud_.add_download("/v1/media/moved", {bytes, true, {}});
  cloud_.add_download("/v1/media/unnamed", {bytes, false, std::optional<std::string>()});
  cloud_.add_download("/v1/media/wrong", {bytes, false, std::string(64, 'a')});
  cloud_.on("GET", "/v1/media/lost", [](const SeenRequest&) { return StandInResponse::empty(302); });

  for (const char* path : {"/v1/media/direct", "/v1/media/moved"}) {
    auto sink = std::make_shared<StringSink>();
    auto got = download(path, sink);
    ASSERT_TRUE(got) << path << ": " << got.error().display();
    EXPECT_EQ(sink->bytes, bytes) << path;
    EXPECT_EQ(got->expected_sha256, sha);
    EXPECT_EQ(got->sha256, sha);
  }
  // The redirect was fetched from the relative location, without the bearer.
  const auto fetched = cloud_.requests("GET /storage/get/{id}");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0].header("authorization"), std::nullopt);
  EXPECT_TRUE(cloud_.requests("GET /v1/media/moved")[0].header("authorization"));

  auto unnamed = download("/v1/media/unnamed", std::make_shared<StringSink>());
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->expected_sha256, std::nullopt);

  auto wrong = download("/v1/media/wrong", std::make_shared<StringSink>());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "downloaded media does not match its checksum");

  auto lost = download("/v1/media/lost", std::make_shared<StringSink>());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().display(), "Halvane Cloud answered 302 Found: a redirect without a location");

  auto absent = download("/v1/media/none", std::make_shared<StringSink>());
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().answered()->status, 404);
}

TEST_F(CloudTransfers, ADownloadThatStallsFailsButASlowOneGoesOn) {
  EXPECT_EQ(client::Timeouts{}.download_stall, std::chrono::seconds(60));
  client_.timeouts.download_stall = std::chrono::seconds(1);
  const auto bytes = pattern(20'000);
  cloud_.add_download("/v1/media/slow", {bytes, false, {}});
  cloud_.fault("GET /v1/media/slow",
               StandInFault{.trickle = 4000, .trickle_every = std::chrono::milliseconds(400), .times = 1});
  auto sink = std::make_shared<StringSink>();
  auto slow = download("/v1/media/slow", sink);
  ASSERT_TRUE(slow) << slow.error().display();
  EXPECT_EQ(sink->bytes, bytes);

  cloud_.fault("GET /v1/media/slow", StandInFault{.hold = true, .times = 1});
  auto stalled = download("/v1/media/slow", std::make_shared<StringSink>());
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().is_unreachable()) << stalled.error().display();
  cloud_.release();

  // The body starts, then the server stops sending and keeps the connection open. The stall
  // counts from when the rate over the last few seconds has fallen to nothing.
  cloud_.fault("GET /v1/media/slow",
               StandInFault{.trickle = 4000, .trickle_every = std::chrono::milliseconds(60'000), .times = 1});
  const auto started = std::chrono::steady_clock::now();
  auto partial = std::make_shared<StringSink>();
  auto halted = download("/v1/media/slow", partial);
  ASSERT_FALSE(halted);
  EXPECT_TRUE(halted.error().is_unreachable()) << halted.error().display();
  EXPECT_EQ(partial->bytes.size(), 4000u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "it ended at the stall limit";
}

}  // namespace
}  // namespace ovist_recorder::testing
