// The audio program list over the test desktop's PulseAudio: a paplay child that plays a tone is
// listed as playing audio.
#include <gtest/gtest.h>

#include "recorder/audio_programs/audio_programs.h"
#include "runtime/runtime.h"
#include "support/desktop.h"
#include "test_support.h"

namespace ovist_recorder::audio_programs {
namespace {

TEST(AudioProgramsOnTheDesktop, APlayingChildIsListedAsPlayingAudio) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  ovist_capture::testing::TonePlayer tone(440, std::chrono::seconds(30));
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto registry = std::make_shared<IconRegistry>();

  std::optional<AudioProgram> paplay;
  const bool found = ovist_runtime::testing::wait_until(
      [&] {
        auto got = rt.block_on(answer_list(rt.blocking(), registry));
        if (!got) return false;
        for (const auto& p : got->get<ovist_protocol::api::bodies::AudioPrograms>()->programs)
          if (p.exe == "paplay" && p.playing_audio) paplay = p;
        return paplay.has_value();
      },
      std::chrono::milliseconds(100));
  ASSERT_TRUE(found);
  // Named after its image's file stem (paplay is a link to pacat).
  ASSERT_TRUE(paplay->path);
  EXPECT_EQ(paplay->name, std::filesystem::path(*paplay->path).stem().string());
  EXPECT_EQ(paplay->category, ovist_protocol::status::AudioProgramCategory::other);
  // Its icon id resolves, also once it has stopped.
  if (paplay->icon) {
    tone.stop();
    EXPECT_EQ(registry->executable(*paplay->icon), std::filesystem::path(*paplay->path));
  }
}

}  // namespace
}  // namespace ovist_recorder::audio_programs
