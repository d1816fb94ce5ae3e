// When a screen cast frame that doesn't fit its caps asks the source to negotiate again: once a
// size, while the renegotiation is pending the frames of that size go, and a size that survives a
// renegotiation (a producer that pads its rows) is taken as it comes rather than lost for ever.
#include "capture/pipeline/portal_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovist_capture::pipeline {
namespace {

using namespace std::chrono_literals;
using Verdict = FrameSizeCheck::Verdict;

constexpr std::size_t kBig = 1920 * 1080 * 4;
constexpr std::size_t kSmall = 1280 * 720 * 4;

TEST(PortalFrameSizes, AFrameOfAnotherSizeAsksForNewCapsOnceAndWaitsForThem) {
  struct Step {
    std::chrono::milliseconds at;
    std::optional<std::size_t> caps;  // new caps before the frame
    std::size_t frame;
    Verdict verdict;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases{
      {"no caps yet", {{0ms, std::nullopt, kSmall, Verdict::pass}}},
      {"the screen shrinks and the caps follow",
       {{0ms, kBig, kBig, Verdict::pass},
        {10ms, std::nullopt, kSmall, Verdict::drop_and_renegotiate},
        {40ms, std::nullopt, kSmall, Verdict::drop},
        {50ms, kSmall, kSmall, Verdict::pass},
        {90ms, std::nullopt, kSmall, Verdict::pass}}},
      {"the caps never follow: the frames come as they are after the settling time",
       {{0ms, kBig, kBig + 4096, Verdict::drop_and_renegotiate},
        {1900ms, std::nullopt, kBig + 4096, Verdict::drop},
        {2100ms, std::nullopt, kBig + 4096, Verdict::pass},
        {2200ms, std::nullopt, kBig + 4096, Verdict::pass},
        {2300ms, std::nullopt, kBig, Verdict::pass}}},
      {"a second change while the first is pending asks again",
       {{0ms, kBig, kSmall, Verdict::drop_and_renegotiate},
        {30ms, std::nullopt, kSmall / 4, Verdict::drop_and_renegotiate},
        {60ms, std::nullopt, kSmall / 4, Verdict::drop}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSizeCheck check;
    const auto start = FrameSizeCheck::Clock::now();
    for (const auto& step : c.steps) {
      if (step.caps) check.caps(step.caps);
      EXPECT_EQ(check.frame(step.frame, start + step.at), step.verdict) << step.at.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace ovist_capture::pipeline
