// The audio desk's handle: level subscriptions see what the desk's publisher sends, a capture's
// held publisher feeds the same broadcast, and the tests folder is emptied when the desk starts.
#include "recorder/audio_desk/audio_desk.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "runtime/time.h"
#include "temp_dir.h"
#include "test_support.h"

namespace ovist_recorder::audio_desk {
namespace {

using ovist_runtime::Task;

Task<std::expected<media::levels::Batch, std::string>> first_batch(AudioDesk desk) {
  auto subscription = desk.subscribe_levels();
  // A capture's publisher: the same broadcast.
  const auto held = desk.hold_meter();
  held.publish("mic", -6, -12);
  held.publish("mic", -7, -13);
  auto got = co_await subscription.levels.recv();
  if (!got) co_return std::unexpected(std::string("no batch"));
  co_return std::move(*got);
}

Task<bool> emptied(std::filesystem::path dir) {
  for (int i = 0; i < 500; ++i) {
    if (!std::filesystem::exists(dir / "old.wav")) co_return true;
    co_await ovist_runtime::time::sleep(std::chrono::milliseconds(10));
  }
  co_return false;
}

TEST(AudioDesk, SubscriptionsReceiveTheBatchesOfEveryPublisher) {
  const testing::TempDir tmp;
  const auto tests_dir = tmp.path() / "audio-tests";
  std::filesystem::create_directories(tests_dir);
  testing::put(tests_dir / "old.wav", "RIFF");
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  const AudioDesk desk = start(rt.executor(), events::EventStream(), tests_dir);

  auto batch = rt.block_on(first_batch(desk));
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].track_id.value, "mic");
  EXPECT_EQ((*batch)[0].peak_db, -6);
  EXPECT_EQ(desk.levels().receiver_count(), 0u);

  EXPECT_TRUE(rt.block_on(emptied(tests_dir)));
  EXPECT_TRUE(std::filesystem::exists(tests_dir));
  EXPECT_EQ(desk.test_file(ovist_protocol::AudioTestId::generate()), std::nullopt);
}

}  // namespace
}  // namespace ovist_recorder::audio_desk
