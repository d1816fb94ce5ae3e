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
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!paplay && std::chrono::steady_clock::now() < until) {
    auto got = rt.block_on(answer_list(rt.blocking(), registry));
    ASSERT_TRUE(got) << got.error().text;
    seen.clear();
    for (const auto& p : got->get<ovist_protocol::api::bodies::AudioPrograms>()->programs) {
      seen += p.exe + (p.playing_audio ? " (playing) " : " ");
      // paplay is a link to pacat: the process may go by either name.
      if ((p.exe == "paplay" || p.exe == "pacat") && p.playing_audio) paplay = p;
    }
    if (!paplay) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(paplay) << "listed: " << seen;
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
