// Serving a playback against the stand-in cloud with a real library and piece files: the
// refusals and their order, the plans of clips and session windows, the relay as the cloud sees
// it, a refused offer, and a stop while relaying.
#include "recorder/cloud/playback/serve.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "playback_support.h"
#include "protocol/json.h"
#include "recorder/cloud/playback/plan_pieces.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace pc = ovist_protocol::cloud;
using api::ErrorCode;
using ovist_protocol::PlaybackId;
using namespace std::chrono_literals;

constexpr std::int64_t kSecondUs = 1'000'000;

// A splitter that answers every split the same way, after leaving a file in the folder.
class ScriptedSplitter final : public media::MediaBackend {
 public:
  // The same answer is given to every split, whether an error or an output of the wrong kind, so
  // one class serves both failing cases.
  explicit ScriptedSplitter(media::MediaResult<media::JobOutput> answer) : answer_(std::move(answer)) {}
  ovist_runtime::Task<media::RuntimeEncoders> runtime_info() override { co_return media::RuntimeEncoders{}; }
  ovist_runtime::Task<std::vector<ovist_protocol::status::GpuInfo>> gpus() override {
    co_return std::vector<ovist_protocol::status::GpuInfo>{};
  }
  ovist_runtime::Task<std::optional<ovist_protocol::status::MediaRuntime>> media_runtime() override { co_return std::nullopt; }
  ovist_runtime::Task<media::MediaResult<ovist_protocol::status::CaptureDevices>> capture_devices() override {
    // The splitter is only there for jobs. What a playback does not need answers as not available,
    // or with an empty value where the interface has no error to return.
    co_return std::unexpected(media::not_available("devices"));
  }
  ovist_runtime::Task<media::MediaResult<std::vector<ovist_protocol::status::MonitorInfo>>> monitors() override {
    co_return std::unexpected(media::not_available("monitors"));
  }
  ovist_runtime::Task<media::MediaResult<media::StartedCapture>> start_capture(media::CaptureConfig) override {
    co_return std::unexpected(media::not_available("capture"));
  }
  ovist_runtime::Task<media::MediaResult<media::JobOutput>> run_job(media::JobRequest request,
                                                                   media::ProgressReporter) override {
    // Takes for granted that the job is a split; `std::get` throws for any other kind.
    const auto& split = std::get<media::MediaJobs::MakePieces>(*request.job);
    // Leaves a file behind even when the answer is an error, so the check for remaining folders
    // covers one that is not empty.
    write_file(split.output / "piece-0000.mp4", "half a piece");
    co_return answer_;
  }
  ovist_runtime::Task<media::MediaResult<std::unique_ptr<media::MeterHandle>>> open_meter(
      std::vector<media::MeterTrack>, media::levels::LevelsPublisher) override {
    co_return std::unexpected(media::not_available("meters"));
  }
  ovist_runtime::Task<media::MediaResult<media::AudioTestOutput>> start_audio_test(media::AudioTestRequest) override {
    co_return std::unexpected(media::not_available("audio tests"));
  }

 private:
  media::MediaResult<media::JobOutput> answer_;
};

class PlaybackServe : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    make_handle(true);
  }
  // The id is free in the table.
  bool free(const PlaybackId& id) {
    // Tries the id by registering it, then takes it out again by the ticket just received, so
    // asking leaves the table as it was.
    auto entry = handle_->playbacks().insert(id);
    if (!entry) return false;
    handle_->playbacks().remove(id, entry->ticket);
    return true;
  }
  std::size_t work_folders() {
    const auto root = data_dir() / "playback";
    // The folder need not exist before the first clip is split, and a directory iterator would
    // throw on a missing path.
    if (!std::filesystem::exists(root)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root), {}));
  }
  // The upload worker's wake-up, which a playback's end gives, comes within the time.
  bool woke() {
    // The handle is passed as an argument and not captured: a coroutine keeps its parameters in
    // its own frame, while captures live in the lambda object and could be gone when it resumes.
    auto wait_for_it = [](cloud::CloudHandle* h) -> ovist_runtime::Task<bool> {
      // Index 0 is the notification and index 1 the 10 s limit, so a missing wake-up makes the
      // test fail and not hang.
      auto first = co_await ovist_runtime::select(h->uploads()->wake_notification().notified(),
                                                  ovist_runtime::time::sleep(10s));
      co_return first.index() == 0;
    };
    return wait(wait_for_it(handle_.get()));
  }
  // The routes of this playback's requests, in the order the stand-in took them.
  std::vector<std::string> routes_of(const PlaybackId& id) {
    // The PUT route is taken whatever its path, so the list is only right in a test that runs a
    // single playback.
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests())
      if (r.path.find(id.to_string()) != std::string::npos || r.route == kPut) out.push_back(r.route);
    return out;
  }
};

TEST_F(PlaybackServe, RefusalsComeInTheirOrderWithTheirTextsAndLeaveTheIdFree) {
  // The second segment is recorded without a file. The window from 2 s to 4 s therefore lies
  // inside the session but has nothing to send.
  const auto session = session_with({{0, 2 * kSecondUs, 100}, {2 * kSecondUs, 2 * kSecondUs, 100, false}});
  const auto ready = clip_with(0, 10 * kSecondUs, 5000);
  const auto pending = clip_with(0, 10 * kSecondUs, 5000, pl::ClipState{pl::ClipPending{}});
  const auto without_file = clip_with(0, 10 * kSecondUs, std::nullopt);
  const auto removed = clip_with(0, 10 * kSecondUs, 5000);
  // The library still names this file, yet the answer must be the same as for a clip that never
  // had one.
  std::filesystem::remove(data_dir() / "clips" / (removed.id.to_string() + ".mp4"));
  const auto unknown = ovist_protocol::ClipId::generate();
  const std::string window_text = "a session window is 0 to 600 s long";
  // Used for a window whose length does not fit in 64 bits. From kMax - 10 to -kMax + 9, a
  // wrapping subtraction would give 21 microseconds, which looks like a valid length; the window
  // must be refused all the same.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Two ways a split can go wrong: the job fails, or it succeeds with a different kind of output.
  // Both must end as an internal error.
  auto failing = std::make_shared<ScriptedSplitter>(std::unexpected(media::MediaError::job("cut failed: no key frame")));
  auto odd = std::make_shared<ScriptedSplitter>(media::JobOutput(media::JobOutputs::File{"/x.mp4"}));

  struct Case {
    ps::PlaybackSource source;
    std::shared_ptr<media::MediaBackend> media;
    ErrorCode code;
    std::string message;
  };
  // The window rows sit on the edges of the rule: one microsecond over 600 s, an empty window (5
  // to 5) and a reversed one (5 to 4).
  const std::vector<Case> cases{
      {clip_source(unknown), nullptr, ErrorCode::not_found, fmt::format("clip {} is not on this PC", unknown.to_string())},
      {clip_source(pending.id), nullptr, ErrorCode::conflict, "the clip has no finished file yet"},
      {clip_source(without_file.id), nullptr, ErrorCode::not_found, "the clip has no file on this PC"},
      {clip_source(removed.id), nullptr, ErrorCode::not_found, "the clip has no file on this PC"},
      {clip_source(ready.id), failing, ErrorCode::internal, "internal error: splitting the clip failed: cut failed: no key frame"},
      {clip_source(ready.id), odd, ErrorCode::internal, "internal error: splitting the clip gave File(/x.mp4)"},
      {window(session, 0, 600'000'001), nullptr, ErrorCode::bad_request, window_text},
      {window(session, 5, 5), nullptr, ErrorCode::bad_request, window_text},
      {window(session, 5, 4), nullptr, ErrorCode::bad_request, window_text},
      {window(session, kMax - 10, -kMax + 9), nullptr, ErrorCode::bad_request, window_text},
      {window(session, 2 * kSecondUs, 4 * kSecondUs), nullptr, ErrorCode::not_found,
       fmt::format("session {} has no media on this PC in that window", session.to_string())},
  };
  for (const auto& c : cases) {
    const auto id = PlaybackId::generate();
    EXPECT_EQ(refusal(serve(id, c.source, std::nullopt, c.media)), std::pair(c.code, c.message));
    // A refusal must leave no entry in the table, or the next serve with the same id would be told
    // that it is already sending.
    EXPECT_TRUE(free(id)) << c.message;
  }
  EXPECT_EQ(work_folders(), 0u) << "a failed split leaves no folder";

  // A refused id is served at once; a second serve of a running id is refused and changes nothing.
  const auto id = PlaybackId::generate();
  // This refusal is for the window without media; the same id is then served below with a window
  // that has some.
  ASSERT_FALSE(serve(id, window(session, 2 * kSecondUs, 4 * kSecondUs)));
  // Holds the relay at its first upload request, so the playback is certain to be running when the
  // second serve comes.
  cloud_.fault(std::string(kUpload), StandInFault{.hold = true, .times = 1});
  // The long window covers both segments but gives one piece, since only the first segment has a
  // file.
  EXPECT_EQ(plan_of(serve(id, window(session, 0, 600'000'000))).pieces.size(), 1u) << "exactly 600 s is served";
  ASSERT_TRUE(cloud_.wait_requests(kUpload, 1, 10s));
  // The clip itself could be served, so the conflict can only come from the id.
  EXPECT_EQ(refusal(serve(id, clip_source(ready.id))),
            std::pair(ErrorCode::conflict, fmt::format("playback {} is already sending", id.to_string())));
  cloud_.release();
  ASSERT_TRUE(ended(id));
  ASSERT_TRUE(cloud_.object(piece_target(id, 0))) << "the first playback went on whole";
  // One upload for one piece: the refused second serve neither restarted the relay nor sent
  // anything of its own.
  EXPECT_EQ(cloud_.requests(kUpload).size(), 1u);

  // Unlinked: refused before anything is registered.
  make_handle(false);
  const auto offline = PlaybackId::generate();
  EXPECT_EQ(refusal(serve(offline, window(session, 0, kSecondUs))),
            std::pair(ErrorCode::unavailable, std::string("this PC is not linked to Halvane Cloud")));
  // Checked in the new handle's table, as `make_handle` has replaced the earlier one.
  EXPECT_TRUE(free(offline));
}

TEST_F(PlaybackServe, AClipIsPlannedInKeyFramePiecesOfItsOwnFolder) {
  // The clip starts at 5 s, not 0, so pieces timed from the start of the file and not from the
  // session's timeline would be noticed.
  constexpr std::int64_t kStart = 5 * kSecondUs, kEnd = 25 * kSecondUs;
  const auto clip = clip_with(kStart, kEnd, 20 * media::simulated::kBytesPerSecond);
  const auto id = PlaybackId::generate();
  // Keeps the relay waiting while the folder and its files are examined; the session removes them
  // when it ends.
  cloud_.fault(std::string(kUpload), StandInFault{.hold = true, .times = 1});
  const auto answered = serve(id, clip_source(clip.id));
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->serialize().starts_with(R"({"type":"playbackPlan","plan":{"pieces":[{"seq":0,)"));
  // No offer was made, so the plan must leave the member out altogether.
  EXPECT_EQ(answered->serialize().find("answer"), std::string::npos);
  const auto plan = plan_of(answered);
  ASSERT_GE(plan.pieces.size(), 3u);

  // The pieces lie in a 0700 folder of this playback's own under the data directory.
  ASSERT_EQ(work_folders(), 1u);
  const auto folder = *std::filesystem::directory_iterator(data_dir() / "playback");
  EXPECT_TRUE(folder.path().filename().string().starts_with(id.to_string() + "-"));
  struct stat st{};
  ASSERT_EQ(::stat(folder.path().c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The end of the previous piece. Starting at the clip's start and required to finish at its end,
  // it shows that the pieces cover the 20 s without gap or overlap.
  std::int64_t at = kStart;
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const auto& p = plan.pieces[i];
    EXPECT_EQ(p.seq, i);
    EXPECT_EQ(p.start.value, at) << "contiguous";
    const std::int64_t length = p.end.value - p.start.value;
    // The first piece may be as short as 2 s and the ones between need at least 8 s. The last
    // takes whatever is left and so has no lower bound here.
    if (i == 0) {
      EXPECT_GE(length, 2 * kSecondUs);
    } else if (i + 1 < plan.pieces.size()) {
      EXPECT_GE(length, 8 * kSecondUs);
    }
    EXPECT_FALSE(p.relayed);
    at = p.end.value;
  }
  EXPECT_EQ(at, kEnd);
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) files.push_back(e.path());
  // A directory is listed in no particular order. Sorted by name, the files must line up with the
  // pieces, which the sizes and hashes below confirm.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), plan.pieces.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Size and hash are compared with the files on disk, so the plan must describe the bytes that
    // will be sent.
    EXPECT_EQ(plan.pieces[i].bytes, std::filesystem::file_size(files[i]));
    EXPECT_EQ(plan.pieces[i].sha256, sha256_of_file(files[i]));
  }
  ASSERT_TRUE(cloud_.wait_requests(kUpload, 1, 10s));
  cloud_.release();
  ASSERT_TRUE(ended(id));
  EXPECT_EQ(work_folders(), 0u) << "the session task removes its folder";
}

TEST_F(PlaybackServe, AWindowKeepsWholeOverlappingSegmentsWithFilesNumberedFromZero) {
  // The final 5 is the number of the first segment, so the six files are numbered 5 to 10 while
  // the pieces count from 0.
  const auto session = session_with({{0, 2 * kSecondUs, 300},
                                     {2 * kSecondUs, 2 * kSecondUs, 400},
                                     {4 * kSecondUs, 2 * kSecondUs, 500, false},
                                     {6 * kSecondUs, 2 * kSecondUs, 600},
                                     {8 * kSecondUs, 2 * kSecondUs, 700},
                                     {10 * kSecondUs, 2 * kSecondUs, 800}},
                                    5);
  const auto id = PlaybackId::generate();
  // The first segment only touches the window at its end; the third has no file; the last
  // begins where the window ends.
  const auto plan = plan_of(serve(id, window(session, 2 * kSecondUs, 9 * kSecondUs)));
  ASSERT_EQ(plan.pieces.size(), 3u);
  // Start, end, bytes and segment number. The window ends at 9 s, but the segment from 8 s to 10 s
  // is kept whole, so the last piece ends after the window does.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::uint64_t, std::uint32_t>> want{
      {2 * kSecondUs, 4 * kSecondUs, 400, 6}, {6 * kSecondUs, 8 * kSecondUs, 600, 8}, {8 * kSecondUs, 10 * kSecondUs, 700, 9}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& p = plan.pieces[i];
    // The segment without a file leaves a gap in the times, from 4 s to 6 s, but none in the
    // sequence numbers.
    EXPECT_EQ(p.seq, i);
    EXPECT_EQ(p.start.value, std::get<0>(want[i]));
    EXPECT_EQ(p.end.value, std::get<1>(want[i]));
    EXPECT_EQ(p.bytes, std::get<2>(want[i]));
    EXPECT_EQ(p.sha256, sha256_of_file(segment_file(session, std::get<3>(want[i]))));
    EXPECT_FALSE(p.relayed);
  }
  ASSERT_TRUE(ended(id));
  EXPECT_EQ(work_folders(), 0u) << "a window uses its segments in place";
  // The files belong to the recording, so the end of a playback must not remove them as it does
  // the pieces cut from a clip.
  EXPECT_TRUE(std::filesystem::exists(segment_file(session, 6)));
}

TEST_F(PlaybackServe, ASegmentThatEndsPast64BitsIsRefusedNotWrapped) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t start, duration, from, to;
    bool planned;
  };
  // In each pair of neighbours around the limit the sum start + duration decides: kMax - 10 + 10
  // is the largest value and fits, with 11 it is one too many. In the fourth row kMax / 2 + 1 is
  // 2^62, and twice that is 2^63, again one past the largest value.
  const Case cases[] = {
      {kMax - 10, 10, kMax - 20, kMax, true},  // it ends on the last microsecond there is
      {kMax - 10, 11, kMax - 20, kMax, false},
      {kMax - 1, kMax, kMax - 2, kMax, false},
      {kMax / 2 + 1, kMax / 2 + 1, kMax / 2, kMax / 2 + 10, false},
      {0, kMax, 0, 600'000'000, true},
      {1, kMax, 0, 600'000'000, false},
  };
  for (const auto& k : cases) {
    // A new session for each row, so that the segment under test is the only one the window can
    // find.
    const auto session = session_with({{k.start, k.duration, 100}});
    ps::SessionPlayback window{session, ovist_protocol::MediaTime{k.from}, ovist_protocol::MediaTime{k.to}};
    // Calls the planner directly, without a playback or a cloud, so the error can be compared as a
    // whole.
    const auto planned = wait(cloud::playback::plan_window(lib(), rt_.blocking(), std::move(window)));
    if (k.planned) {
      ASSERT_TRUE(planned.has_value()) << k.start << "+" << k.duration << ": " << planned.error().to_api_error().message;
      ASSERT_EQ(planned->pieces.size(), 1u);
      EXPECT_EQ(planned->pieces[0].piece.start.value, k.start);
      // The sum is formed only for rows that fit; for the others it would overflow a signed
      // integer, which is why the messages print start and duration separately.
      EXPECT_EQ(planned->pieces[0].piece.end.value, k.start + k.duration);
    } else {
      ASSERT_FALSE(planned.has_value()) << k.start << "+" << k.duration;
      EXPECT_EQ(planned.error(), api::CommandError::internal(fmt::format(
                                     "segment 0 of session {} ends beyond the media timeline", session.to_string())));
    }
  }
}

TEST_F(PlaybackServe, TheRelaySendsPieceAfterPieceByThePlansTheCloudGives) {
  const auto session = session_with({{0, 2 * kSecondUs, 70'000}, {2 * kSecondUs, 2 * kSecondUs, 1'234}});
  // Two parts for every piece, although both pieces are far smaller than one part. The second part
  // is therefore empty and must still be sent.
  cloud_.plan(CloudStandIn::PlanKind::multipart, 2);
  const auto id = PlaybackId::generate();
  const auto plan = plan_of(serve(id, window(session, 0, 4 * kSecondUs)));
  ASSERT_EQ(plan.pieces.size(), 2u);
  ASSERT_TRUE(ended(id));

  const auto uploads = cloud_.requests(kUpload);
  const auto completes = cloud_.requests(kComplete);
  const auto puts = cloud_.requests(kPut);
  ASSERT_EQ(uploads.size(), 2u);
  ASSERT_EQ(completes.size(), 2u);
  // Two pieces with two parts each.
  ASSERT_EQ(puts.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& piece = plan.pieces[i];
    const auto file = segment_file(session, static_cast<std::uint32_t>(i));
    const auto md5 = checksum::part_md5s_blocking(file, pc::kPartSize).value();
    EXPECT_EQ(uploads[i].path, piece_target(id, piece.seq) + "/upload");
    EXPECT_EQ(uploads[i].body, fmt::format(R"({{"size":{},"sha256":"{}","partMd5":["{}"]}})", piece.bytes, piece.sha256, md5[0]));
    // The plan's requests as the stand-in signed them: the whole piece, then an empty part.
    for (std::size_t part = 0; part < 2; ++part) {
      // The PUTs come in order, so piece i owns entries 2i and 2i + 1; for the second piece these
      // are 2 and 3.
      const auto& put = puts[2 * i + part];
      EXPECT_EQ(put.query.at("part"), std::to_string(part));
      EXPECT_EQ(put.header("content-length"), std::to_string(part == 0 ? piece.bytes : 0));
      // The plan's request is already signed for storage, so the PC's own authorization must not
      // be sent along with it.
      EXPECT_FALSE(put.header("authorization"));
      EXPECT_TRUE(put.header("content-md5"));
    }
    auto done = ovist_protocol::json::from_json<pc::UploadDone>(completes[i].body);
    ASSERT_TRUE(done) << completes[i].body;
    ASSERT_TRUE(done->multipart);
    EXPECT_EQ(done->multipart->etags.size(), 2u);
    // Equal positions mean that `uploadId` comes first inside the first `multipart` member. Two
    // failed searches would be equal too, but the assertion above has already shown that the
    // member is there.
    EXPECT_EQ(completes[i].body.find(R"("multipart":{"uploadId":")"), completes[i].body.find(R"("multipart")"));
    const auto stored = cloud_.object(piece_target(id, piece.seq));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sha256, piece.sha256);
    EXPECT_EQ(checksum::sha256_hex(stored->bytes), piece.sha256);
  }
  // Strictly one piece after another: the next plan is asked for after the completion.
  EXPECT_EQ(routes_of(id), (std::vector<std::string>{std::string(kUpload), std::string(kPut), std::string(kPut),
                                                      std::string(kComplete), std::string(kUpload), std::string(kPut),
                                                      std::string(kPut), std::string(kComplete)}));
  EXPECT_TRUE(cloud_.requests(kFail).empty());
  // The playback has ended and left the table, so a candidate that arrives late is refused like
  // one for an unknown id.
  EXPECT_EQ(refusal(command(api::Command(cmd::PlaybackSignal{id, "candidate:1 1 udp 1 10.0.0.1 9 typ host"}))),
            std::pair(ErrorCode::not_found, fmt::format("playback {} is not sending", id.to_string())));
  EXPECT_TRUE(woke()) << "the end woke the upload worker's side";
}

TEST_F(PlaybackServe, AnOfferThisBuildCannotTakeIsWarnedAboutAndTheRelayGoesOn) {
  ovist_runtime::testing::CapturedLog log;
  const auto session = session_with({{0, 2 * kSecondUs, 1000}});
  const auto id = PlaybackId::generate();
  // The offer is refused during serving, yet the caller still gets a plan; the missing answer is
  // what tells the viewer that there is no direct channel.
  const auto answered = serve(id, window(session, 0, 2 * kSecondUs), "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n");
  const auto plan = plan_of(answered);
  EXPECT_FALSE(plan.answer);
  ASSERT_TRUE(ended(id));
  EXPECT_EQ(log.matching({"WARN", "ovist_recorder::cloud::playback:", "the viewer's offer was not taken; relaying instead",
                          "playback_id=" + id.to_string(),
                          R"(err="WebRTC: direct playback is not available in this build yet")"})
                .size(),
            1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(cloud_.object(piece_target(id, 0)));
  // Losing the direct channel is not a failed playback as long as the relay delivers, so nothing
  // is reported to the cloud.
  EXPECT_TRUE(cloud_.requests(kFail).empty());
}

TEST_F(PlaybackServe, AStopWhileRelayingEndsQuietlyAndTheIdRunsAgainWhole) {
  const auto clip = clip_with(0, 20 * kSecondUs, 20 * media::simulated::kBytesPerSecond);
  const auto id = PlaybackId::generate();
  // Stops the relay in the middle of a PUT, so that the stop has to break off a transfer and not
  // merely skip the next piece.
  cloud_.fault(std::string(kPut), StandInFault{.hold = true, .times = 1});
  const auto plan = plan_of(serve(id, clip_source(clip.id)));
  ASSERT_TRUE(cloud_.wait_requests(kPut, 1, 10s));
  // A running playback is counted with the uploads; the count must return to 0 at the end, and the
  // wake-up checked below goes with it.
  EXPECT_EQ(handle_->uploads()->playbacks(), 1u);
  ASSERT_TRUE(command(api::Command(cmd::StopPlayback{id})));
  // The session has to end while the PUT is still held: the release comes only afterwards, so
  // waiting for the storage's answer would fail here.
  ASSERT_TRUE(ended(id));
  EXPECT_EQ(handle_->uploads()->playbacks(), 0u);
  EXPECT_TRUE(woke());
  EXPECT_EQ(work_folders(), 0u);
  cloud_.release();

  // The same id is accepted again because the stopped session has removed its entry, and the clip
  // is split anew because its folder is gone.
  const auto again = plan_of(serve(id, clip_source(clip.id)));
  // Cutting the same clip twice gives equal pieces, hashes included.
  EXPECT_EQ(again.pieces, plan.pieces);
  ASSERT_TRUE(ended(id));
  for (const auto& p : again.pieces) EXPECT_TRUE(cloud_.object(piece_target(id, p.seq))) << p.seq;
  // Neither the stop nor the complete second run may be reported as a failure.
  EXPECT_TRUE(cloud_.requests(kFail).empty());
  EXPECT_EQ(work_folders(), 0u);
}

}  // namespace
}  // namespace ovist_recorder::testing
