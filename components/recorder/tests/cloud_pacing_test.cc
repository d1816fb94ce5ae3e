// The pacer's bucket and chunk sizes on a clock the test moves, the storage bodies' time limits
// and chunks, and the upload rate meter.
#include "recorder/cloud/upload/pace/pacer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud_support.h"
#include "recorder/cloud/client/transfers.h"
#include "recorder/cloud/upload/rate_meter.h"
#include "runtime/runtime.h"
#include "temp_dir.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

using cloud::client::Pacer;
using namespace std::chrono_literals;
using Clock = cloud::Clock;

class PacerTest : public ::testing::Test {
 protected:
  void take(Pacer& pacer, std::uint64_t n) { rt_.block_on(pacer.take(n)); }
  // The sleep a take asked for (zero when it asked for none).
  Clock::duration slept_for_take(Pacer& pacer, std::uint64_t n) {
    const auto before = clock_->sleeps().size();
    take(pacer, n);
    const auto sleeps = clock_->sleeps();
    return sleeps.size() > before ? sleeps.back() : Clock::duration::zero();
  }

  ovist_runtime::Runtime rt_{ovist_runtime::testing::small()};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(true);
};

TEST_F(PacerTest, TheBucketHoldsAQuarterSecondAndSleepsOffItsDebt) {
  Pacer pacer(clock_);
  // Unpaced: nothing waits, nothing is counted.
  EXPECT_EQ(slept_for_take(pacer, 1u << 30), Clock::duration::zero());
  EXPECT_EQ(pacer.chunk_size(), 262'144u);

  pacer.set_cap(8000);  // 1,000,000 bytes per second
  ASSERT_EQ(pacer.rate(), 1'000'000u);
  EXPECT_EQ(slept_for_take(pacer, 262'144), 12'144us);
  // The time slept paid the debt; a take right after it pays its own bytes only.
  EXPECT_EQ(slept_for_take(pacer, 250'000), 250ms);

  // A long pause refills no more than a quarter second.
  clock_->advance(1h);
  EXPECT_EQ(slept_for_take(pacer, 250'000), Clock::duration::zero());
  EXPECT_EQ(slept_for_take(pacer, 1), 1us);

  // The slowest rate: 125 bytes per second, 31.25 in the bucket.
  pacer.set_cap(0);
  EXPECT_EQ(pacer.rate(), 125u);
  EXPECT_EQ(pacer.cap_kbps(), 1u);
  EXPECT_EQ(slept_for_take(pacer, 4096), std::chrono::round<Clock::duration>(std::chrono::duration<double>(32.518)));

  pacer.set_cap(std::nullopt);
  EXPECT_EQ(pacer.rate(), std::nullopt);
  EXPECT_EQ(slept_for_take(pacer, 1u << 20), Clock::duration::zero());
}

TEST_F(PacerTest, SetCapConvertsKilobitsAndTheSameCapAgainChangesNothing) {
  Pacer pacer(clock_);
  const std::vector<std::pair<std::uint32_t, std::uint64_t>> cases{
      {0, 125}, {1, 125}, {8, 1000}, {800, 100'000}, {4'294'967'295u, 536'870'911'875u}};
  for (const auto& [kbps, rate] : cases) {
    pacer.set_cap(kbps);
    EXPECT_EQ(pacer.rate(), rate) << kbps;
  }
  pacer.set_cap(8000);
  take(pacer, 250'000);  // the bucket is empty now
  pacer.set_cap(8000);
  EXPECT_EQ(slept_for_take(pacer, 1000), 1ms) << "the same cap kept the bucket as it was";
  pacer.set_cap(4000);
  EXPECT_EQ(slept_for_take(pacer, 125'000), Clock::duration::zero()) << "a new cap starts from a full bucket";
}

TEST(PacerChunks, AnEighthOfASecondWithinFourKiBAndQuarterMiB) {
  const std::vector<std::pair<std::optional<std::uint32_t>, std::uint64_t>> cases{
      {std::nullopt, 262'144}, {64, 4096},   {100, 4096},    {200, 4096},     {800, 12'500},
      {1000, 15'625},          {2000, 31'250}, {20'000, 262'144}, {80'000, 262'144}};
  Pacer pacer;
  for (const auto& [cap, chunk] : cases) {
    pacer.set_cap(cap);
    EXPECT_EQ(pacer.chunk_size(), chunk) << (cap ? *cap : 0);
  }
}

TEST_F(PacerTest, TakesBackToBackShareTheDebtAndARateChangeKeepsASleepGoing) {
  auto clock = std::make_shared<ManualClock>(false);
  Pacer pacer(clock);
  pacer.set_cap(8000);
  auto first = rt_.spawn(pacer.take(500'000));
  ASSERT_TRUE(clock->wait_sleepers(1));
  auto second = rt_.spawn(pacer.take(100'000));
  ASSERT_TRUE(clock->wait_sleepers(2));
  const auto sleeps = clock->sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], 250ms);
  EXPECT_EQ(sleeps[1], 350ms);  // its own 100 ms and the first take's 250 ms

  // A new cap does not shorten the sleeps under way.
  pacer.set_cap(80'000);
  clock->advance(249ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(first.is_finished());
  clock->advance(101ms);
  rt_.block_on(first.join());
  rt_.block_on(second.join());
  // The next take starts from a full bucket at the new rate.
  const auto before = clock->sleeps().size();
  auto third = rt_.spawn(pacer.take(2'500'000));
  rt_.block_on(third.join());
  EXPECT_EQ(clock->sleeps().size(), before);
}

TEST(BodyTimeout, TwiceTheTimeAtThirtyTwoKiBPerSecondOrTheCapPlusThirtySeconds) {
  struct Case {
    std::optional<std::uint32_t> cap;
    std::uint64_t length;
    std::int64_t seconds;
  };
  constexpr std::uint64_t k64MiB = 64u << 20;
  const std::vector<Case> cases{
      {std::nullopt, 0, 30},         {std::nullopt, 1, 32},       {std::nullopt, 32'768, 32},
      {std::nullopt, 32'769, 34},    {std::nullopt, k64MiB, 4126}, {800, k64MiB, 4126},
      {100, k64MiB, 10'768},         {80, k64MiB, 13'452},        {1, 1000, 46},
  };
  Pacer pacer;
  for (const auto& c : cases) {
    pacer.set_cap(c.cap);
    EXPECT_EQ(cloud::client::body_timeout(c.length, pacer).count(), c.seconds) << c.length;
  }
}

// Every piece of a body, each after the pacer let it go.
ovist_runtime::Task<std::vector<std::size_t>> drain(std::shared_ptr<cloud::client::BodySource> body) {
  std::vector<std::size_t> pieces;
  for (;;) {
    auto piece = body->read();
    if (!piece || piece->empty()) break;
    if (auto wait = body->wait_for(piece->size())) co_await std::move(*wait);
    body->sent(piece->size());
    pieces.push_back(piece->size());
  }
  co_return pieces;
}

TEST_F(PacerTest, ABufferIsCutOnceAndEachChunkWaitsItsTurn) {
  auto pacer = std::make_shared<Pacer>(clock_);
  const auto chunks = [&](std::size_t n) { return rt_.block_on(drain(cloud::client::bytes_body(std::string(n, 'x'), pacer))); };
  EXPECT_TRUE(chunks(0).empty());
  EXPECT_EQ(chunks(262'144), std::vector<std::size_t>{262'144});
  EXPECT_EQ(chunks(262'145), (std::vector<std::size_t>{262'144, 1}));
  EXPECT_EQ(chunks(1u << 20), std::vector<std::size_t>(4, 262'144));
  EXPECT_TRUE(clock_->sleeps().empty());

  // 1,000 kbit/s from a full bucket: two chunks at once, then an eighth of a second each.
  pacer->set_cap(1000);
  EXPECT_EQ(chunks(125'000), std::vector<std::size_t>(8, 15'625));
  const auto sleeps = clock_->sleeps();
  ASSERT_EQ(sleeps.size(), 6u);
  for (const auto s : sleeps) EXPECT_EQ(s, 125ms);

  // The chunk size is fixed at creation; a later cap changes only the pace.
  auto body = cloud::client::bytes_body(std::string(40'000, 'x'), pacer);
  pacer->set_cap(std::nullopt);
  EXPECT_EQ(rt_.block_on(drain(body)), (std::vector<std::size_t>{15'625, 15'625, 8750}));
}

TEST_F(PacerTest, AFileBodyReadsTheRangeInChunksOfTheRateAndCountsWhereItIs) {
  TempDir dir;
  const auto path = dir.path() / "clip.mp4";
  std::ofstream(path, std::ios::binary) << std::string(100'000, 'v');
  auto pacer = std::make_shared<Pacer>(clock_);
  pacer->set_cap(100);  // 4,096-byte chunks
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(95'000);
  auto meter = std::make_shared<cloud::upload::RateMeter>(clock_);
  auto body = cloud::client::open_file_body(path, 90'000, 20'000, pacer, cloud::client::CounterBody{counter, meter});
  ASSERT_TRUE(body) << body.error().display();
  // The file ends before the range does: the body ends with it.
  EXPECT_EQ(rt_.block_on(drain(*body)), (std::vector<std::size_t>{4096, 4096, 1808}));
  EXPECT_EQ(counter->load(), 100'000u);
  // The retry began below the counter: its first chunk counted nothing.
  EXPECT_EQ(meter->bytes_per_second(), (4096u + 1808u) / 5);

  std::vector<std::uint64_t> positions;
  pacer->set_cap(2000);  // 31,250-byte chunks
  auto progress = cloud::client::open_file_body(
      path, 0, 100'000, pacer, cloud::client::ProgressBody{[&](std::uint64_t at) { positions.push_back(at); }});
  ASSERT_TRUE(progress);
  EXPECT_EQ(rt_.block_on(drain(*progress)), (std::vector<std::size_t>{31'250, 31'250, 31'250, 6250}));
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{31'250, 62'500, 93'750, 100'000}));

  auto missing = cloud::client::open_file_body(dir.path() / "gone.mp4", 0, 1, pacer, cloud::client::PlainBody{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "i/o on " + (dir.path() / "gone.mp4").string() + ": No such file or directory (os error 2)");
}

TEST(RateMeter, FiveSecondsOfSamplesOverFive) {
  auto clock = std::make_shared<ManualClock>(false);
  cloud::upload::RateMeter meter(clock);
  EXPECT_EQ(meter.bytes_per_second(), 0u);
  meter.record(1000);
  meter.record(7);
  EXPECT_EQ(meter.bytes_per_second(), 201u);  // 1,007 / 5, rounded down, even with less than 5 s held
  clock->advance(5s);
  EXPECT_EQ(meter.bytes_per_second(), 201u);  // exactly 5 s old stays
  clock->advance(1ns);
  EXPECT_EQ(meter.bytes_per_second(), 0u);
  meter.record(0);
  EXPECT_EQ(meter.bytes_per_second(), 0u);
}

}  // namespace
}  // namespace ovist_recorder::testing
