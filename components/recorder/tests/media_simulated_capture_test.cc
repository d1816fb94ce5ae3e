// The simulated capture: steps of 250 ms, placeholder segment files checked byte for byte, seals
// into the session's index, the final segment at a stop, and the failures that end a capture.
#include "recorder/media/simulated/capture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/captured_log.h"
#include "media_simulated_support.h"
#include "recorder/media/simulated/backend.h"

namespace ovist_recorder::testing {

using ovist_runtime::testing::CapturedLog;
namespace {

namespace media = ovist_recorder::media;
namespace sim = ovist_recorder::media::simulated;
using media::CaptureEvent;
using ovist_protocol::SegmentSeq;
using ovist_runtime::Task;

// What one step or stop reported, in order: "stats <position>" or "sealed <seq> [start, end) <size>".
std::vector<std::string> describe(const std::vector<CaptureEvent>& events) {
  // Flattens events to text so that a whole step can be compared, order included, in one
  // expectation. An event of a kind not listed here would leave no line.
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* stats = std::get_if<CaptureEvent::Stats>(&e.value)) {
      out.push_back("stats " + std::to_string(stats->live_edge.value));
    } else if (const auto* sealed = std::get_if<CaptureEvent::SegmentSealed>(&e.value)) {
      const auto& s = sealed->segment;
      // Prints the end, not the duration, so that neighbouring segments show at a glance whether
      // they join without a gap.
      out.push_back("sealed " + std::to_string(s.seq.value) + " [" + std::to_string(s.start.value) + ", " +
                    std::to_string(s.start.value + s.duration.value) + ") " + std::to_string(s.size.value));
    } else if (std::holds_alternative<CaptureEvent::SourceLost>(e.value)) {
      out.push_back("source lost");
    } else if (const auto* failed = std::get_if<CaptureEvent::Failed>(&e.value)) {
      // The problem is read as `CaptureLost` without a check, so a failure of another kind is not
      // expected here.
      out.push_back("failed " + failed->problem.get<ovist_protocol::status::ProblemKinds::CaptureLost>()->detail);
    }
  }
  return out;
}

// Takes what is queued and does not wait for more. That is enough because `step` and `finish`
// return only after their coroutine has ended, and it leaves the receiver usable for the next
// round.
std::vector<CaptureEvent> take_all(ovist_runtime::mpsc::Receiver<CaptureEvent>& rx) {
  std::vector<CaptureEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

// Advances a capture by hand, without a backend or a timer, so the events of each step are exact
// and do not depend on real time.
class SimulatedCaptureTest : public SimulatedMediaTest {
 protected:
  // The capture owns the sending end of the channel and the test keeps the receiving end, so both
  // must stay alive together.
  struct Steps {
    std::unique_ptr<sim::SimulatedCapture> capture;
    ovist_runtime::mpsc::Receiver<CaptureEvent> events;
  };
  Steps make(std::shared_ptr<ovist_engine::index::SegmentIndex> index, std::int64_t segment_us) {
    media::CaptureConfig config;
    config.fps = 30;
    config.index = std::move(index);
    config.segment = MediaTime{segment_us};
    auto [tx, rx] = ovist_runtime::mpsc::channel<CaptureEvent>(media::kCaptureEventCapacity);
    // Uses the normal byte rate of 16384 bytes per media second, on which the file sizes expected
    // below are based.
    return Steps{std::make_unique<sim::SimulatedCapture>(std::move(config), std::move(tx), sim::kBytesPerSecond,
                                                         &rt_.blocking()),
                 std::move(rx)};
  }
  // `n` steps of 250 ms; the first failure's text.
  std::string step(sim::SimulatedCapture& capture, int n) {
    // An empty text means that every step succeeded. The first failure ends the loop, so the
    // remaining steps are not taken.
    return run([](sim::SimulatedCapture& c, int steps) -> Task<std::string> {
      for (int i = 0; i < steps; ++i) {
        auto r = co_await c.advance(sim::kStepLength);
        if (!r) co_return r.error();
      }
      co_return std::string();
    }(capture, n));
  }
  std::string finish(sim::SimulatedCapture& capture) {
    // Same convention as `step`: an empty text is success.
    return run([](sim::SimulatedCapture& c) -> Task<std::string> {
      auto r = co_await c.finish();
      co_return r ? std::string() : r.error();
    }(capture));
  }
};

TEST_F(SimulatedCaptureTest, TwoSecondSegmentsAreSealedBeforeTheStatsOfTheirEndAndFilledToSize) {
  auto index = new_index();
  auto steps = make(index, 2'000'000);
  // Eight steps of 250 ms reach 2 s exactly, so the segment is full in the last of them.
  ASSERT_EQ(step(*steps.capture, 8), "");
  // The seal comes before the stats of the same step, so whoever sees a live edge of 2000000 can
  // already rely on the segment that ends there. Its size is 2 s * 16384 = 32768 bytes.
  EXPECT_EQ(describe(take_all(steps.events)),
            (std::vector<std::string>{"stats 250000", "stats 500000", "stats 750000", "stats 1000000", "stats 1250000",
                                      "stats 1500000", "stats 1750000", "sealed 0 [0, 2000000) 32768",
                                      "stats 2000000"}));
  const auto session = index->session_id();
  const auto first = store_->path(ovist_engine::SegmentKey{session, SegmentSeq{0}});
  const std::string header = "OVIST-SIM session=" + session.to_string() + " seq=0 start=0 duration=2000000\n";
  // The header counts towards the size, and the filler makes up the rest. Sequence number 0 gives
  // zero bytes as filler.
  EXPECT_EQ(slurp(first), header + std::string(32768 - header.size(), '\0'));
  ASSERT_EQ(index->list().size(), 1u);
  EXPECT_EQ(index->list()[0].size.value, 32768u);

  // A stop at 2.75 s seals the shorter rest.
  ASSERT_EQ(step(*steps.capture, 3), "");
  // The stop seals from 2 s to 2.75 s: 0.75 s * 16384 = 12288 bytes. No stats follow, as no media
  // time has passed.
  ASSERT_EQ(finish(*steps.capture), "");
  EXPECT_EQ(describe(take_all(steps.events)),
            (std::vector<std::string>{"stats 2250000", "stats 2500000", "stats 2750000",
                                      "sealed 1 [2000000, 2750000) 12288"}));
  const std::string rest = slurp(store_->path(ovist_engine::SegmentKey{session, SegmentSeq{1}}));
  ASSERT_EQ(rest.size(), 12288u);
  EXPECT_TRUE(rest.starts_with("OVIST-SIM session=" + session.to_string() + " seq=1 start=2000000 duration=750000\n"));
  // The filler of segment 1 is the byte 1, so the content tells which segment a file belongs to.
  EXPECT_EQ(rest.back(), '\x01');
  EXPECT_EQ(index->sealed_until().value, 2'750'000);

  // Stopping again right after a seal writes nothing more.
  ASSERT_EQ(finish(*steps.capture), "");
  EXPECT_TRUE(take_all(steps.events).empty());
}

TEST_F(SimulatedCaptureTest, ShortSegmentsSealTwoThenThreeInOneStep) {
  // 250 ms is not a multiple of 100 ms. The first step seals up to 200 ms and carries 50 ms over;
  // the second reaches 500 ms and seals three. Each file has 1638 bytes, as 1638.4 is cut to whole
  // bytes.
  auto steps = make(new_index(), 100'000);
  ASSERT_EQ(step(*steps.capture, 2), "");
  EXPECT_EQ(describe(take_all(steps.events)),
            (std::vector<std::string>{"sealed 0 [0, 100000) 1638", "sealed 1 [100000, 200000) 1638", "stats 250000",
                                      "sealed 2 [200000, 300000) 1638", "sealed 3 [300000, 400000) 1638",
                                      "sealed 4 [400000, 500000) 1638", "stats 500000"}));
}

TEST(SimulatedSegmentBytes, FillerIsTheSequenceNumberModulo251AndNeverCutsTheHeader) {
  // The header contains the session id, so the same id must go into both calls below for the
  // prefix to match.
  const auto session = ovist_protocol::SessionId::generate();
  struct Case {
    std::uint32_t seq;
    std::int64_t duration;
    char fill;
    std::size_t size;
  };
  // 251 wraps to filler 0 and 252 to 1. The last case is 1 ms long, 16384 / 1000 = 16 whole bytes,
  // less than its header needs; size 0 marks it.
  for (const auto& c : {Case{7, 1'000'000, '\x07', 16384}, Case{251, 1'000'000, '\0', 16384},
                        Case{252, 500'000, '\x01', 8192}, Case{3, 1'000, 0, 0}}) {
    SCOPED_TRACE(c.seq);
    const auto header = sim::segment_header(session, SegmentSeq{c.seq}, ovist_protocol::MediaTime{0},
                                            ovist_protocol::MediaTime{c.duration});
    const auto bytes = sim::segment_bytes(session, SegmentSeq{c.seq}, ovist_protocol::MediaTime{0},
                                          ovist_protocol::MediaTime{c.duration}, sim::kBytesPerSecond);
    ASSERT_TRUE(bytes.starts_with(header));
    if (c.size == 0) {
      // 16 bytes of media would not hold the header: the file is the header alone.
      EXPECT_EQ(bytes, header);
      continue;
    }
    EXPECT_EQ(bytes.size(), c.size);
    // Searches from the end of the header, so a single wrong filler byte anywhere up to the end of
    // the file is found.
    EXPECT_EQ(bytes.find_first_not_of(c.fill, header.size()), std::string::npos);
  }
}

TEST_F(SimulatedCaptureTest, FailuresEndTheStepAndLeaveTheSegmentUnsealed) {
  // A store that keeps no local files.
  class NoLocalFiles final : public ovist_engine::store::SegmentStore {
   public:
    ovist_engine::store::StoreResult<std::uint64_t> size(const ovist_engine::SegmentKey&) const override { return 0; }
    ovist_engine::store::StoreResult<std::string> read_range(const ovist_engine::SegmentKey&, std::uint64_t,
                                                             std::uint64_t) const override {
      return std::string();
    }
    ovist_engine::store::StoreResult<void> remove(const ovist_engine::SegmentKey&) const override { return {}; }
    // The empty path is the sign that a segment has no local file; the capture turns it into the
    // error text expected below.
    std::filesystem::path path(const ovist_engine::SegmentKey&) const override { return {}; }
    ovist_engine::store::StoreResult<void> sync(const ovist_engine::SegmentKey&) const override { return {}; }
  };
  ovist_engine::index::IndexState state;
  state.session_id = SessionId::generate();
  // Built by hand because the fixture's `new_index` works on the store with local files.
  auto remote = ovist_engine::index::SegmentIndex::new_shared(std::move(state), std::make_shared<NoLocalFiles>(),
                                                              std::nullopt);
  auto no_store = make(remote, 250'000);
  EXPECT_EQ(step(*no_store.capture, 1), "simulated capture needs a local segment store");
  // The segment must not be listed when its file was not written, or readers would be sent to data
  // that does not exist.
  EXPECT_TRUE(remote->list().empty());

  // The session folder is gone: the write fails with the system's text.
  auto index = new_index();
  auto steps = make(index, 250'000);
  // Removed only after the index is set up, so that the folder is missing at the moment of the
  // write.
  std::filesystem::remove_all(store_->root() / index->session_id().to_string());
  EXPECT_EQ(step(*steps.capture, 1), "No such file or directory (os error 2)");
  EXPECT_TRUE(index->list().empty());
  // The start stays at 0 because it moves on only with a seal; the failed segment is not skipped.
  EXPECT_EQ(steps.capture->segment_start().value, 0);
}

TEST_F(SimulatedCaptureTest, AnEvictedFileThatCannotBeDeletedIsLoggedAndTheCaptureGoesOn) {
  // Created before the capture runs, so that it is in place when the eviction logs its warning.
  CapturedLog log("warn");
  // The index keeps just 250 ms, the length of one segment, so later segments push out the earlier
  // ones.
  auto index = new_index(MediaTime{250'000});
  auto steps = make(index, 250'000);
  // One step seals segment 0 and leaves its file in place, ready to be swapped for a folder.
  ASSERT_EQ(step(*steps.capture, 1), "");
  // Segment 0's name now holds a folder that is not empty, so its deletion fails.
  const auto first = store_->path(ovist_engine::SegmentKey{index->session_id(), SegmentSeq{0}});
  // The file has to go first, since a folder cannot be made under the name of an existing file.
  // The inner folder matters too: an empty one could simply be removed, and the deletion would
  // succeed.
  std::filesystem::remove(first);
  std::filesystem::create_directories(first / "in-the-way");
  ASSERT_EQ(step(*steps.capture, 2), "");
  const auto events = describe(take_all(steps.events));
  // The failed deletion leaves no trace in the events: segments 1 and 2 are sealed and reported as
  // usual, each 0.25 s * 16384 = 4096 bytes.
  EXPECT_EQ(events, (std::vector<std::string>{"sealed 0 [0, 250000) 4096", "stats 250000",
                                              "sealed 1 [250000, 500000) 4096", "stats 500000",
                                              "sealed 2 [500000, 750000) 4096", "stats 750000"}));
  const auto warnings = log.with("cannot delete an evicted segment file");
  // Exactly one warning: the blocked deletion is not reported again in the later step.
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_NE(warnings[0].find("WARN ovist_recorder::media::simulated: cannot delete an evicted segment file session_id=" +
                             index->session_id().to_string() + " err=\"deleting an evicted segment"),
            std::string::npos)
      << warnings[0];
}

}  // namespace
}  // namespace ovist_recorder::testing
