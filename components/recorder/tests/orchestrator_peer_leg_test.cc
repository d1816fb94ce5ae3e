// The peer leg task against the stand-in's relay: the send leg's plans, parts, completion and
// retries, and the fetch leg's part file, verification, retries and byte limit. The waits
// between attempts sleep on a clock that moves at once.
#include "orchestrator_seams.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "cloud_support.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"
#include "runtime/runtime.h"
#include "support/captured_log.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

namespace client = cloud::client;
namespace orch = ::ovist_recorder::orchestrator;
namespace peer = orch::peer;
namespace outcomes = orch::transfers::outcomes;
namespace pl = ovist_protocol::library;
namespace pc = ovist_protocol::cloud;
using ovist_protocol::TransferId;
using ovist_runtime::testing::CapturedLog;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1u << 20;
// Routes are written as the test cloud files its requests, with placeholders for the ids. A send
// asks for a plan, puts the bytes into storage and then completes; a fetch is one GET. Counting
// requests per route shows how far a leg came and how often it tried.
constexpr std::string_view kPlanRoute = "POST /v1/transfers/{id}/relay/upload";
constexpr std::string_view kCompleteRoute = "POST /v1/transfers/{id}/relay/complete";
constexpr std::string_view kFetchRoute = "GET /v1/transfers/{id}/relay";
constexpr std::string_view kPut = "PUT /storage/{object}";

// Bytes that differ along the file, so a misplaced range shows.
std::string bytes_of(std::uint64_t size, unsigned seed = 3) {
  std::string out(size, '\0');
  // The first term alone repeats after 256 bytes, so blocks could change places unseen. The i /
  // 4093 term shifts the pattern slowly: with seed 3, byte 0 is 3 and byte 4096 is 4, though both
  // have the same first term.
  for (std::uint64_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed + i / 4093) & 0xFF);
  return out;
}

// What one leg reported: its byte counts in the order they arrived, across attempts, and its final
// outcome.
struct Ran {
  std::vector<std::uint64_t> progress;
  orch::transfers::TransferOutcome outcome;
};

// The placeholder lets a test compare messages directly; a leg that did not fail then shows up as
// a readable mismatch.
std::string failure(const Ran& ran) {
  const auto* f = std::get_if<outcomes::Failed>(&ran.outcome);
  return f ? f->message : "<not failed>";
}

// Runs one peer leg against a local relay, without the orchestrator around it. A test prepares the
// file or the relay's bytes, sets plans or faults, builds a job and hands it to run(), which
// returns the progress and outcome. The cloud's request log, the clock's list of sleeps and the
// files on disk then show how the leg got there.
class PeerLeg : public ::testing::Test {
 protected:
  explicit PeerLeg(StandInOptions options = {}) : cloud_(options) {
    client_ = client::make_client(std::make_shared<client::HttpClient>(), cloud_.url(), cloud_.url(),
                                  cloud_.add_device(DeviceId::generate()));
    // Both ids go into the names of the part and final files, and the transfer's id also names the
    // object at the relay.
    transfer_.id = TransferId::generate();
    transfer_.clip_id = ClipId::generate();
  }

  // Runs the leg to its end, taking its messages as they come.
  Ran run(peer::PeerLegJob job) {
    // Room for every progress offer: the leg drops those a full inbox cannot take at once, and
    // the tests read the last one.
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(1 << 16);
    // Both senders lead into the same channel, so progress and the final message arrive in one
    // inbox in the order they were sent.
    peer::LegInput in{transfer_, std::move(job), tx, tx};
    auto handle = rt_.spawn(peer::run_leg(peer::LegServices{&rt_.blocking()}, std::move(in)));
    // The inbox is passed as a parameter, so the coroutine's own frame owns it while it waits. The
    // loop ends at the final message; progress that came before it has been collected by then.
    auto ran = rt_.block_on([](ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage> inbox) -> ovist_runtime::Task<Ran> {
      Ran out;
      for (;;) {
        auto m = co_await inbox.recv();
        if (!m) break;
        if (auto* p = std::get_if<orch::messages::TransferProgress>(&m->value)) {
          out.progress.push_back(p->bytes_done);
        } else if (auto* d = std::get_if<orch::messages::TransferDone>(&m->value)) {
          out.outcome = std::move(d->outcome);
          break;
        }
      }
      co_return out;
    }(std::move(rx)));
    (void)rt_.block_on(handle.join());
    return ran;
  }

  peer::jobs::Send send_job(std::optional<std::string> checksum = std::nullopt) {
    return peer::jobs::Send{client_, file_, std::move(checksum), pacer_, clock_};
  }
  // The byte count is also the limit for the body. The last slot is left empty here; the test with
  // a failing folder sync puts its own file operations into the job.
  peer::jobs::Fetch fetch_job(std::string sha256, std::uint64_t bytes) {
    return peer::jobs::Fetch{client_, folder_, std::move(sha256), bytes, clock_, nullptr};
  }
  // The temporary stream closes at the end of the statement, so the bytes are written out before a
  // leg opens the file.
  void write_file(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
  std::string relay() const { return CloudStandIn::relay_path(transfer_.id.to_string()); }
  // Part and final file share folder and stem and differ in the extension. The name has to match
  // the one the leg builds, or the checks for a file's absence would prove nothing.
  std::filesystem::path part_file() const {
    return folder_ / fmt::format("{}-{}.part", transfer_.clip_id.to_string(), transfer_.id.to_string());
  }
  std::filesystem::path final_file() const {
    return folder_ / fmt::format("{}-{}.mp4", transfer_.clip_id.to_string(), transfer_.id.to_string());
  }
  // Sizes in the order the storage requests were recorded, which shows both how a file was split
  // and the order of its parts.
  std::vector<std::uint64_t> put_sizes() const {
    std::vector<std::uint64_t> out;
    for (const auto& r : cloud_.requests(kPut)) out.push_back(r.body_size);
    return out;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  CloudStandIn cloud_;
  client::CloudClient client_;
  // The two paths below are built from this directory in their initializers, so it has to be
  // declared before them.
  TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "clip.mp4";
  // The folder is not created here, so a fetch has to make it itself.
  std::filesystem::path folder_ = dir_.path() / "box" / "clips";
  std::shared_ptr<client::Pacer> pacer_ = std::make_shared<client::Pacer>();
  // This clock moves on by itself when a leg sleeps and notes how long each wait was, so retry
  // delays can be checked without real waiting.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(true);
  pl::Transfer transfer_;
};

TEST_F(PeerLeg, ASingleSendEndsRelayedUntilTheReceiptsTime) {
  // The odd 17 bytes keep the size off a round boundary, so a lost tail would show in the size and
  // the content.
  const auto bytes = bytes_of(3 * kMiB + 17);
  write_file(bytes);
  cloud_.relay_expiry(1'900'000'000'000);
  const auto ran = run(send_job());
  const auto* sent = std::get_if<outcomes::Sent>(&ran.outcome);
  ASSERT_NE(sent, nullptr) << failure(ran);
  EXPECT_EQ(sent->expires_at.value, 1'900'000'000'000);
  ASSERT_TRUE(cloud_.object(relay()));
  EXPECT_EQ(cloud_.object(relay())->bytes, bytes);
  EXPECT_EQ(put_sizes(), std::vector<std::uint64_t>{bytes.size()});
  ASSERT_FALSE(ran.progress.empty());
  EXPECT_EQ(ran.progress.back(), bytes.size());
  const auto completes = cloud_.requests(kCompleteRoute);
  ASSERT_EQ(completes.size(), 1u);
  // A file sent in one piece completes without a multipart section; only a split upload has ETags
  // to hand over.
  EXPECT_EQ(completes[0].body.find("multipart"), std::string::npos) << completes[0].body;
  EXPECT_EQ(completes[0].header("authorization"), std::optional<std::string>("Bearer " + client_.token));
}

TEST_F(PeerLeg, AStoredPlanSendsNothingAndStillCompletes) {
  const auto bytes = bytes_of(2 * kMiB);
  write_file(bytes);
  // The relay holds the file before the leg starts, and the plan says so. The leg skips storage
  // but still has to complete the transfer.
  cloud_.relay_bytes(transfer_.id.to_string(), bytes);
  cloud_.plan(CloudStandIn::PlanKind::stored);
  const auto ran = run(send_job(checksum::sha256_hex(bytes)));
  ASSERT_TRUE(std::holds_alternative<outcomes::Sent>(ran.outcome)) << failure(ran);
  EXPECT_TRUE(cloud_.requests(kPut).empty());
  // With nothing to send, progress is a single report of the full size.
  EXPECT_EQ(ran.progress, std::vector<std::uint64_t>{bytes.size()});
  const auto completes = cloud_.requests(kCompleteRoute);
  ASSERT_EQ(completes.size(), 1u);
  EXPECT_EQ(completes[0].body.find("multipart"), std::string::npos) << completes[0].body;
}

TEST_F(PeerLeg, APlanRefusalIsTriedAgainOnlyWhenTheRelayMayAnswerOtherwise) {
  write_file(bytes_of(4096));
  struct Case {
    unsigned status;
    std::string_view code;
    std::string_view reason;
    std::size_t attempts;
  };
  // 503 and 400 are tried three times in total, while 404 is taken as final after the first
  // answer.
  for (const auto& c : {Case{503, "unavailable", "Service Unavailable", 3}, Case{400, "badRequest", "Bad Request", 3},
                        Case{404, "notFound", "Not Found", 1}}) {
    SCOPED_TRACE(c.status);
    // A new id for each case keeps the log search below from matching another case's lines.
    transfer_.id = TransferId::generate();
    // The fault has no count and stays until it is cleared at the end of the case, so each attempt
    // meets the same refusal.
    cloud_.fault(std::string(kPlanRoute), StandInFault{.reply = StandInResponse::api_error(c.status, c.code, "no relay now")});
    // The request log and the clock's list grow over the whole test, so each case counts from
    // where the one before stopped.
    const auto plans_before = cloud_.requests(kPlanRoute).size();
    const auto sleeps_before = clock_->sleeps().size();
    CapturedLog log;
    const auto ran = run(send_job());
    EXPECT_EQ(failure(ran), fmt::format("sending the file to the relay failed: Halvane Cloud answered {} {}: no relay now",
                                        c.status, c.reason));
    EXPECT_EQ(cloud_.requests(kPlanRoute).size() - plans_before, c.attempts);
    const auto retries = log.matching({"WARN", "ovist_recorder::orchestrator::peer", "sending to the relay failed; trying again",
                                       "transfer_id=" + transfer_.id.to_string()});
    // The last failure ends the leg instead of announcing a retry, so three attempts log two
    // lines, numbered 1 and 2.
    ASSERT_EQ(retries.size(), c.attempts - 1);
    for (std::size_t i = 0; i < retries.size(); ++i)
      EXPECT_NE(retries[i].find(fmt::format("attempt={}", i + 1)), std::string::npos) << retries[i];
    const auto sleeps = clock_->sleeps();
    const std::vector<ManualClock::duration> waited(sleeps.begin() + static_cast<long>(sleeps_before), sleeps.end());
    std::vector<ManualClock::duration> want;
    // The wait doubles from 500 ms to 1000 ms, and nothing is waited after the third attempt. The
    // 404 case expects no wait at all.
    if (c.attempts == 3) want = {500ms, 1000ms};
    EXPECT_EQ(waited, want);
    EXPECT_TRUE(cloud_.requests(kCompleteRoute).empty());
    cloud_.clear_faults();
  }
}

TEST_F(PeerLeg, APartWithABadETagFailsTheAttemptAndTheRetryAsksForANewPlan) {
  const auto bytes = bytes_of(kMiB);
  write_file(bytes);
  cloud_.plan(CloudStandIn::PlanKind::multipart);
  auto reply = StandInResponse::empty(200);
  // The tag holds bytes outside ASCII. The leg treats such a header like a missing one, as the
  // logged reason below shows.
  reply.headers.emplace_back("ETag", "\"caf\xc3\xa9\"");
  cloud_.fault(std::string(kPut), StandInFault{.reply = reply, .times = 1});
  CapturedLog log;
  const auto ran = run(send_job());
  ASSERT_TRUE(std::holds_alternative<outcomes::Sent>(ran.outcome)) << failure(ran);
  // The retry starts over with a second plan instead of reusing the first one's addresses. One
  // part per attempt then makes two storage requests.
  EXPECT_EQ(cloud_.requests(kPlanRoute).size(), 2u);
  EXPECT_EQ(cloud_.requests(kPut).size(), 2u);
  const auto retries = log.matching({"sending to the relay failed; trying again", "attempt=1",
                                     "storage answered a part without an ETag"});
  EXPECT_EQ(retries.size(), 1u);
  ASSERT_TRUE(cloud_.object(relay()));
  EXPECT_EQ(cloud_.object(relay())->bytes, bytes);
}

TEST_F(PeerLeg, AMissingFileEndsTheSendAtOnce) {
  const auto ran = run(send_job());
  EXPECT_EQ(failure(ran), fmt::format("{}: No such file or directory (os error 2)", file_.string()));
  // The missing file is noticed before the cloud is asked for anything, so there is no plan left
  // open and no retry.
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(PeerLeg, AFetchIsPutInPlaceOnceItsChecksumIsTheSources) {
  const auto bytes = bytes_of(3 * kMiB + 5);
  cloud_.relay_bytes(transfer_.id.to_string(), bytes);
  // A header naming other bytes changes nothing: the source's checksum decides.
  cloud_.relay_checksum(transfer_.id.to_string(), std::optional<std::string>(std::string(64, '0')));
  // A final file already there is replaced.
  std::filesystem::create_directories(folder_);
  // An old final file makes the move into place replace something, not just create a name.
  std::ofstream(final_file()) << "old";
  const auto ran = run(fetch_job(checksum::sha256_hex(bytes), bytes.size()));
  const auto* received = std::get_if<outcomes::Received>(&ran.outcome);
  ASSERT_NE(received, nullptr) << failure(ran);
  EXPECT_EQ(received->path, final_file());
  EXPECT_EQ(received->bytes, bytes.size());
  EXPECT_EQ(received->sha256, checksum::sha256_hex(bytes));
  EXPECT_EQ(read(final_file()), bytes);
  EXPECT_FALSE(std::filesystem::exists(part_file()));
  ASSERT_FALSE(ran.progress.empty());
  // One attempt counts upward without a fall; a drop would mean the fetch had started again.
  EXPECT_TRUE(std::is_sorted(ran.progress.begin(), ran.progress.end()));
  EXPECT_EQ(ran.progress.back(), bytes.size());
  const auto gets = cloud_.requests(kFetchRoute);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].header("authorization"), std::optional<std::string>("Bearer " + client_.token));
}

// The leg is told done only once the fetched file's name is on the disk: a folder that cannot be
// synced ends the leg failed, with neither the part file nor a final file left behind.
TEST_F(PeerLeg, AFetchWhoseNameCannotReachTheDiskFailsAndKeepsNoFile) {
  const auto bytes = bytes_of(4096);
  cloud_.relay_bytes(transfer_.id.to_string(), bytes);
  // The first sync of a directory fails; other file operations work as usual, so the fetch gets as
  // far as making the new name last.
  auto ops = std::make_shared<ovist_runtime::files::testing::FaultyFileOps>(
      ovist_runtime::files::testing::Op::sync_directory, 1);
  auto job = fetch_job(checksum::sha256_hex(bytes), bytes.size());
  job.files = ops;
  const auto ran = run(std::move(job));
  // Shows that the failure came from the sync. Without this check, a leg that failed earlier would
  // pass the test too.
  EXPECT_TRUE(ops->fired());
  EXPECT_FALSE(std::holds_alternative<outcomes::Received>(ran.outcome));
  EXPECT_NE(failure(ran), "<not failed>");
  EXPECT_FALSE(std::filesystem::exists(final_file()));
  EXPECT_FALSE(std::filesystem::exists(part_file()));
}

TEST_F(PeerLeg, ABodyCutShortIsFetchedAgainFromAnEmptyPartFile) {
  const auto bytes = bytes_of(2 * kMiB);
  cloud_.relay_bytes(transfer_.id.to_string(), bytes);
  // The first body stops after 1 MiB of 2 MiB and the second arrives whole. Had the leg appended
  // to the first part file, the content check below would fail.
  cloud_.fault(std::string(kFetchRoute), StandInFault{.cut_after = kMiB, .times = 1});
  CapturedLog log;
  const auto ran = run(fetch_job(checksum::sha256_hex(bytes), bytes.size()));
  ASSERT_TRUE(std::holds_alternative<outcomes::Received>(ran.outcome)) << failure(ran);
  EXPECT_EQ(log.matching({"WARN", "fetching from the relay failed; trying again", "attempt=1"}).size(), 1u);
  EXPECT_EQ(cloud_.requests(kFetchRoute).size(), 2u);
  EXPECT_EQ(read(final_file()), bytes);
  // The second attempt counts from 0 again.
  const auto restart = std::adjacent_find(ran.progress.begin(), ran.progress.end(), std::greater<>());
  ASSERT_NE(restart, ran.progress.end());
  EXPECT_LE(*restart, kMiB);
  EXPECT_EQ(clock_->sleeps(), std::vector<ManualClock::duration>{500ms});
}

TEST_F(PeerLeg, ThreeMismatchesEndTheFetchWithoutAPartFile) {
  const auto bytes = bytes_of(kMiB);
  cloud_.relay_bytes(transfer_.id.to_string(), bytes);
  // The right digest in capitals is the second case: checksums are compared as exact text, so it
  // counts as a mismatch like a wrong one.
  auto upper = checksum::sha256_hex(bytes);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const auto& expected : {checksum::sha256_hex("other bytes"), upper}) {
    SCOPED_TRACE(expected);
    const auto before = cloud_.requests(kFetchRoute).size();
    const auto ran = run(fetch_job(expected, bytes.size()));
    EXPECT_EQ(failure(ran), "the relayed file does not match the source's checksum");
    // A mismatch is fetched again, up to three attempts, and the message stays that of the
    // checksum.
    EXPECT_EQ(cloud_.requests(kFetchRoute).size() - before, 3u);
    EXPECT_FALSE(std::filesystem::exists(part_file()));
    EXPECT_FALSE(std::filesystem::exists(final_file()));
  }
}

TEST_F(PeerLeg, ABodyPastTheTransfersBytesIsCutOffAndNothingIsKept) {
  const auto bytes = bytes_of(2 * kMiB);
  cloud_.relay_bytes(transfer_.id.to_string(), bytes);
  // The limit is one byte below what the relay sends, so the body breaks it only at its very end.
  const auto ran = run(fetch_job(checksum::sha256_hex(bytes), bytes.size() - 1));
  EXPECT_EQ(failure(ran), fmt::format("fetching the file from the relay failed: Halvane Cloud is unreachable: the relay "
                                      "sent more than the transfer's {} bytes",
                                      bytes.size() - 1));
  // Going over the limit is handled like a failed connection, which is why it is tried three
  // times.
  EXPECT_EQ(cloud_.requests(kFetchRoute).size(), 3u);
  ASSERT_FALSE(ran.progress.empty());
  // The byte past the limit is not reported as progress: the last count stays below the size of
  // the body.
  EXPECT_LT(ran.progress.back(), bytes.size());
  EXPECT_FALSE(std::filesystem::exists(part_file()));
  EXPECT_FALSE(std::filesystem::exists(final_file()));
}

TEST_F(PeerLeg, ARelayWithNothingEndsTheFetchAfterOneAttempt) {
  // The digest is just text of the right length; the relay answers 404, so there is nothing to
  // compare it with.
  const auto ran = run(fetch_job(std::string(64, 'a'), 10));
  EXPECT_EQ(failure(ran),
            "fetching the file from the relay failed: Halvane Cloud answered 404 Not Found: the relay holds nothing for "
            "this transfer");
  EXPECT_EQ(cloud_.requests(kFetchRoute).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(part_file()));
  // The leg makes the folder even when the fetch then brings nothing.
  EXPECT_TRUE(std::filesystem::is_directory(folder_));
}

// A stand-in that keeps only the sizes and digests of what it receives.
class PeerLegLarge : public PeerLeg {
 protected:
  PeerLegLarge() : PeerLeg(StandInOptions{.keep_objects = false}) {}
};

TEST_F(PeerLegLarge, AMultipartPlanSendsItsPartsInOrderAndCompletesWithTheirETags) {
  const std::uint64_t size = 150 * kMiB;
  write_file(bytes_of(size));
  cloud_.plan(CloudStandIn::PlanKind::multipart, 3);
  const auto ran = run(send_job());
  ASSERT_TRUE(std::holds_alternative<outcomes::Sent>(ran.outcome)) << failure(ran);
  // 150 MiB in three parts gives two full parts of 64 MiB and a last one with the remaining 22
  // MiB.
  EXPECT_EQ(put_sizes(), (std::vector<std::uint64_t>{64 * kMiB, 64 * kMiB, 22 * kMiB}));
  std::vector<std::string> etags;
  // The relay's ETag for a part is the MD5 of its body in quotes, so the expected list can be
  // built from the recorded requests.
  for (const auto& r : cloud_.requests(kPut)) etags.push_back(fmt::format("\"{}\"", r.body_md5));
  const auto completes = cloud_.requests(kCompleteRoute);
  ASSERT_EQ(completes.size(), 1u);
  const auto done = ovist_protocol::json::from_json<pc::UploadDone>(completes[0].body);
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->multipart);
  // The quotes belong to the value and the order is that of the parts; a list in another order
  // would describe another file.
  EXPECT_EQ(done->multipart->etags, etags);
  EXPECT_EQ(done->size, size);
  ASSERT_TRUE(cloud_.object(relay()));
  // The bytes are not kept in this setup, so the ETags stand for the content.
  EXPECT_EQ(cloud_.object(relay())->etags, etags);
}

}  // namespace
}  // namespace ovist_recorder::testing
