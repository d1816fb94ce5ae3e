// The direct channel's sender against a fake peer: the messages a viewer receives, a short file,
// the progress reports every 10 s on the cloud side's clock and their refusals, the queue's end
// and what `finish` counts as delivered.
#include "recorder/cloud/playback/direct/direct_transport.h"

#include <gtest/gtest.h>

#include "playback_support.h"
#include "protocol/json.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

// The channel state's name, for failure messages.
std::string_view state_name(cloud::playback::direct::ChannelState state) {
  switch (state) {
    case cloud::playback::direct::ChannelState::stopped: return "stopped";
    case cloud::playback::direct::ChannelState::closed: return "closed";
    case cloud::playback::direct::ChannelState::connecting: return "connecting";
    case cloud::playback::direct::ChannelState::open: return "open";
  }
  // The switch covers the four states by name, so this line is reached only by a value outside
  // them; it keeps the function from running off its end without a return.
  return "closed";
}

namespace cp = cloud::playback;
using ovist_protocol::PlaybackId;
using pd::ChannelState;
using namespace std::chrono_literals;

// The fixture builds one sender over a fake peer. The same clock goes to the cloud handle and to
// the progress record, so advancing it decides when a report falls due. The transport works on the
// channel and on the progress record held here, which is how the tests read `sent_bytes` and
// `cloud_stopped` afterwards; it is declared after both, so it is destroyed before them.
class DirectSender : public PlaybackTest {
 protected:
  // The order matters: the progress record takes its client from the handle, and the transport
  // needs the handle, the progress record and the peer's channel to exist already.
  void SetUp() override {
    PlaybackTest::SetUp();
    make_handle(true, {}, clock_);
    // `last_report` starts at the clock's present time, so the first report is due only once a
    // test has advanced the clock by 10 s.
    progress_.emplace(pd::PlaybackProgress{.clock = clock_,
                                           .last_report = clock_->now(),
                                           .client = *cloud::cloud_client(*handle_),
                                           .playback_id = id_});
    handle_of_.emplace(peer_.take_handle());
    transport_.emplace(handle_of_->channel, handle_->pacer(), *progress_, handle_->blocking());
  }

  // `bytes` is the size the piece claims and `file_bytes` the size its file really has, equal
  // unless given. For `piece(70'000, 65'636)` the file holds 65,636 bytes while the piece still
  // says 70,000, and the hash covers only the bytes that exist. The sequence number and times are
  // fixed, so the expected piece message differs only in size and hash.
  cp::LocalPiece piece(std::size_t bytes, std::optional<std::size_t> file_bytes = std::nullopt) {
    const auto content = pattern_bytes(file_bytes.value_or(bytes), 3);
    const auto file = data_dir() / "pieces" / fmt::format("{}.mp4", ++made_);
    write_file(file, content);
    return cp::LocalPiece{ps::PlaybackPiece{0, ovist_protocol::MediaTime{2'000'000}, ovist_protocol::MediaTime{4'000'000},
                                            bytes, checksum::sha256_hex(content.substr(0, std::min(bytes, content.size()))),
                                            false},
                          file};
  }
  // Spawned rather than waited for, so that a test can move the clock or release a held report
  // while the piece is being sent.
  ovist_runtime::JoinHandle<cp::PieceOutcome> sending(const cp::LocalPiece& p) {
    return ovist_runtime::spawn(rt_.executor(), transport_->send_piece(p));
  }
  // If the task gives no result, the expectation fails here, and the returned `budget` failure
  // matches no outcome these tests ask for, so the caller's comparison fails as well.
  cp::PieceOutcome outcome(ovist_runtime::JoinHandle<cp::PieceOutcome>& h) {
    auto got = wait(h.join());
    EXPECT_TRUE(got);
    return got ? *got : cp::PieceOutcome::failed(cp::RelayFailure::budget);
  }
  std::vector<std::string> patches() {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests(kPatch)) out.push_back(r.body);
    return out;
  }

  // Made with `false`, this clock moves only when a test calls `advance`, so how long a test
  // really takes cannot make a report due.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(false);
  PlaybackId id_ = PlaybackId::generate();
  FakePeer peer_;
  std::optional<pd::PlaybackProgress> progress_;
  std::optional<pd::DirectHandle> handle_of_;
  std::optional<pd::DirectTransport> transport_;
  int made_ = 0;
};

TEST_F(DirectSender, APieceIsItsMessageThenItsBytesIn64KiBMessagesAndTheEndIsDeliveredOnceWrittenOut) {
  // 65,537 is one byte more than 64 KiB (65,536), which gives one full message and a second one of
  // a single byte.
  const auto big = piece(65'537);
  // A piece of no bytes still has its announcing message, but no binary message follows it.
  const auto empty = piece(0);
  peer_.open(rt_.executor());
  auto first = sending(big);
  EXPECT_EQ(outcome(first), cp::PieceOutcome::sent());
  auto second = sending(empty);
  EXPECT_EQ(outcome(second), cp::PieceOutcome::sent());
  EXPECT_EQ(wait(transport_->finish()), cp::PieceOutcome::sent());
  EXPECT_TRUE(transport_->delivered());

  // The JSON is written out by hand instead of being serialized, so a change in member names or
  // order shows up here. The doubled braces are `fmt` escapes for single ones.
  const auto expected_piece = [](const cp::LocalPiece& p) {
    return fmt::format(R"({{"type":"piece","piece":{{"seq":0,"start":2000000,"end":4000000,"bytes":{},"sha256":"{}","relayed":false}}}})",
                       p.piece.bytes, p.piece.sha256);
  };
  // `write_texts` gives text messages as they are and binary ones as their size, so this one list
  // checks order, chunk sizes and the closing `end` together.
  EXPECT_EQ(peer_.write_texts(), (std::vector<std::string>{expected_piece(big), "<65536 bytes>", "<1 bytes>",
                                                          expected_piece(empty), R"({"type":"end"})"}));
  // Index 0 is the first piece's message, so its two binary messages are at 1 and 2.
  const auto writes = peer_.writes();
  std::string sent(writes[1].bytes.begin(), writes[1].bytes.end());
  sent.append(writes[2].bytes.begin(), writes[2].bytes.end());
  EXPECT_EQ(sent, pattern_bytes(65'537, 3)) << "the file's bytes in order";
  // Only file bytes are counted, 65,537 + 0; the piece and end messages add nothing.
  EXPECT_EQ(progress_->sent_bytes, 65'537u);
  EXPECT_TRUE(patches().empty()) << "no report before 10 s";
}

TEST_F(DirectSender, AFileShorterThanItsPieceSendsItsWholeChunksAndFailsNotOnPc) {
  ovist_runtime::testing::CapturedLog log;
  // The file holds 65,536 + 100 bytes. The first chunk can be read whole, but the second needs
  // 70,000 - 65,536 = 4,464 bytes and finds 100, so it is not sent at all.
  const auto p = piece(70'000, 65'636);
  peer_.open(rt_.executor());
  auto h = sending(p);
  EXPECT_EQ(outcome(h), cp::PieceOutcome::failed(cp::RelayFailure::not_on_pc));
  // Two writes are the piece message and the one whole chunk. The count is polled because the
  // outcome may be known before the peer has written out the queue.
  ASSERT_TRUE(eventually([&] { return peer_.writes().size() == 2; }));
  EXPECT_EQ(peer_.write_texts()[1], "<65536 bytes>") << "the one whole chunk, not the partial one";
  EXPECT_EQ(log.matching({"WARN ovist_recorder::cloud::playback::direct: reading a playback piece failed",
                          "path=" + p.file.string(), "holds 65636 of the piece's 70000 bytes"})
                .size(),
            1u)
      << ::testing::PrintToString(log.lines());

  // With no file at all the outcome is the same, and the log then holds two warnings: one for the
  // short file and one for the missing one.
  std::filesystem::remove(p.file);
  auto gone = sending(p);
  EXPECT_EQ(outcome(gone), cp::PieceOutcome::failed(cp::RelayFailure::not_on_pc));
  EXPECT_EQ(log.with("reading a playback piece failed").size(), 2u);
}

TEST_F(DirectSender, AFailedReportIsWarnedAboutAndTheNextComesTenSecondsLaterWithTheLargerCount) {
  ovist_runtime::testing::CapturedLog log;
  // Makes a report due as soon as the first chunk is sent.
  clock_->advance(10s);
  cloud_.fault(std::string(kPatch), StandInFault{.reply = StandInResponse::api_error(503, "unavailable", "busy"),
                                                 .hold = true, .times = 1});
  const auto p = piece(4 * 65'536);
  peer_.open(rt_.executor());
  auto h = sending(p);
  // The first chunk's report is held while the clock moves on; the next chunk reports again.
  ASSERT_TRUE(cloud_.wait_requests(kPatch, 1, 10s));
  // This has to come before the release. The next report is due 10 s after the refused one, so the
  // second chunk would otherwise find no time passed and send none.
  clock_->advance(10s);
  cloud_.release();
  EXPECT_EQ(outcome(h), cp::PieceOutcome::sent());
  // The counts are running totals, 65,536 and then 2 x 65,536 = 131,072. The third and fourth
  // chunks report nothing because the clock stands still after the second.
  EXPECT_EQ(patches(), (std::vector<std::string>{R"({"sentBytes":65536,"finished":false})",
                                                 R"({"sentBytes":131072,"finished":false})"}));
  // All four chunks (262,144 bytes) were sent, but this field stays at the last count the cloud
  // accepted.
  EXPECT_EQ(progress_->reported_bytes, 131'072u);
  // A 503 is only a failed report; unlike the 409 in the next test, it does not end the playback.
  EXPECT_FALSE(progress_->cloud_stopped);
  EXPECT_EQ(log.matching({"WARN ovist_recorder::cloud::playback::direct: reporting a direct playback's bytes failed",
                          "playback_id=" + id_.to_string(), "Halvane Cloud answered 503 Service Unavailable: busy"})
                .size(),
            1u)
      << ::testing::PrintToString(log.lines());
}

TEST_F(DirectSender, ACloudThatRefusesAReportWith409StopsTheSending) {
  ovist_runtime::testing::CapturedLog log;
  clock_->advance(10s);
  cloud_.fault(std::string(kPatch), StandInFault{.reply = StandInResponse::api_error(409, "conflict", "over"), .times = 1});
  const auto p = piece(4 * 65'536);
  peer_.open(rt_.executor());
  auto h = sending(p);
  EXPECT_EQ(outcome(h), cp::PieceOutcome::stopped());
  EXPECT_TRUE(progress_->cloud_stopped);
  EXPECT_EQ(patches(), std::vector<std::string>{R"({"sentBytes":65536,"finished":false})"});
  // The piece message and the first chunk were already on their way when the refusal came; the
  // other three chunks are never queued.
  ASSERT_TRUE(eventually([&] { return peer_.writes().size() == 2; }));
  EXPECT_EQ(peer_.binary_bytes(), 65'536u) << "nothing after the refused report";
  EXPECT_EQ(log.matching({"INFO ovist_recorder::cloud::playback::direct: the cloud stopped the direct playback",
                          "playback_id=" + id_.to_string(), "Halvane Cloud answered 409 Conflict: over"})
                .size(),
            1u);
}

TEST_F(DirectSender, AClosedQueueIsAStopAfterTheViewersStopAndAFailureOtherwise) {
  struct Case {
    ChannelState last;
    std::uint64_t buffered;
    cp::PieceOutcome want;
  };
  for (const auto& c : {Case{ChannelState::stopped, 0, cp::PieceOutcome::stopped()},
                        Case{ChannelState::closed, 0, cp::PieceOutcome::failed(cp::RelayFailure::send_failed)}}) {
    FakePeer peer;
    auto handle = peer.take_handle();
    // The connection ends before anything is sent, so `send_message` meets a closed queue and has
    // to judge by the last state whether the viewer stopped or the connection broke.
    peer.end(c.last, c.buffered);
    const ps::PlaybackChannelMessage end{ps::PlaybackChannelMessage::End{}};
    EXPECT_EQ(wait(pd::send_message(handle.channel, end)), c.want) << state_name(c.last);
    // A message the queue refused must not stay in the count of queued bytes.
    EXPECT_EQ(handle.channel.queued, 0u);
  }

  // `finish`: everything taken but bytes still buffered when the connection closed is no delivery.
  peer_.open(rt_.executor());
  // With 500 bytes reported as buffered, `finish` cannot call the playback delivered once its end
  // message is taken and has to go on waiting.
  peer_.publish(ChannelState::open, 500);
  auto finishing = ovist_runtime::spawn(rt_.executor(), transport_->finish());
  // The end message must be out before the connection closes; otherwise the failure could come
  // from the closed queue and not from the buffered bytes this part is about.
  ASSERT_TRUE(eventually([&] { return peer_.writes().size() == 1; }));
  peer_.end(ChannelState::closed, 500);
  const auto finished = wait(finishing.join());
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, cp::PieceOutcome::failed(cp::RelayFailure::send_failed));
  EXPECT_FALSE(transport_->delivered());
}

TEST_F(DirectSender, EverythingWrittenAndNothingBufferedIsADeliveryWhateverStateTheConnectionEndsIn) {
  // A viewer that closes (or stops) the moment it has acknowledged the last byte: the driver's
  // last status already says closed, and the playback was still delivered.
  for (const auto last : {ChannelState::closed, ChannelState::stopped}) {
    // Each state needs its own peer and transport, since an ended connection cannot be used for
    // the next round.
    FakePeer peer;
    auto handle = peer.take_handle();
    pd::DirectTransport transport(handle.channel, handle_->pacer(), *progress_, handle_->blocking());
    peer.open(rt_.executor());
    peer.publish(ChannelState::open, 500);
    auto finishing = ovist_runtime::spawn(rt_.executor(), transport.finish());
    // Waits until the end message is written, so that the closing status below is what decides the
    // outcome.
    ASSERT_TRUE(eventually([&] { return peer.writes().size() == 1; }));
    // The last acknowledgement and the end arrive in one status.
    peer.end(last, 0);
    const auto finished = wait(finishing.join());
    ASSERT_TRUE(finished);
    // The counterpart of the previous test: there 500 bytes were left and the close was a failure,
    // here 0 are left and even `closed` counts as sent.
    EXPECT_EQ(*finished, cp::PieceOutcome::sent()) << state_name(last);
    EXPECT_TRUE(transport.delivered()) << state_name(last);
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
