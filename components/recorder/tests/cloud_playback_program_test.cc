// Playback through the running program: `ovist-recorder run --simulated` linked to a stand-in
// cloud, `servePlayback` of a recorded window from a local client over /v1/ws and from the cloud
// over its gateway, the pieces relayed to the stand-in's storage, and the playback folder that a
// start empties.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "cloud_stand_in/cloud_stand_in.h"
#include "protocol/json.h"
#include "recorder/checksum.h"
#include "playback_program.h"

namespace ovist_recorder::testing {
namespace {

namespace ps = ovist_protocol::settings;
using namespace std::chrono_literals;

TEST_F(PlaybackProgram, ALinkedPcServesAWindowToALocalClientAndToTheCloudThroughTheRelay) {
  CloudStandIn cloud;
  // Pieces an earlier run left behind go when the recorder starts.
  std::filesystem::create_directories(data());
  ::chmod(data().c_str(), 0700);
  const auto leftover = data() / "playback" / "1c1a3f6e-0000-4000-8000-000000000000-abcdef";
  std::filesystem::create_directories(leftover);
  std::ofstream(leftover / "piece-0000.mp4") << "old";
  launch();
  EXPECT_TRUE(std::filesystem::is_empty(data() / "playback"));

  auto gateway = link_to(cloud, 1);
  ASSERT_TRUE(gateway);
  const auto window = record(2, 3);
  ASSERT_TRUE(window);
  const auto& sealed = window->segments;
  const auto session = window->session;
  const std::int64_t from = window->from;
  const std::int64_t to = window->to;

  // From the local client, with an offer this build cannot take: the plan without an answer.
  const auto local = ovist_protocol::PlaybackId::generate();
  const auto result = request(3, serve_command(local, session, from, to, R"(,"offer":"v=0","stunUrls":["stun:s.example"])"));
  const auto* ok = result.get<api::ResponseResult::Ok>();
  ASSERT_TRUE(ok) << result.get<api::ResponseResult::Err>()->error.message;
  const auto* body = ok->body.get<api::bodies::PlaybackPlan>();
  ASSERT_TRUE(body);
  const auto& plan = body->plan;
  ASSERT_EQ(plan.pieces.size(), 3u);
  EXPECT_FALSE(plan.answer);
  ASSERT_TRUE(cloud.wait_requests("POST /v1/playbacks/{playback}/pieces/{seq}/complete", 3, 30s));
  for (const auto& piece : plan.pieces) {
    const auto stored = cloud.object(fmt::format("/v1/playbacks/{}/pieces/{}", local.to_string(), piece.seq));
    ASSERT_TRUE(stored) << piece.seq;
    EXPECT_EQ(checksum::sha256_hex(stored->bytes), piece.sha256);
    EXPECT_EQ(piece.start, sealed[piece.seq].start);
  }
  ASSERT_TRUE(process_->wait_for_output("the viewer's offer was not taken; relaying instead"));

  // From the cloud over the gateway: refusals, a plan, and a stop.
  const auto remote = ovist_protocol::PlaybackId::generate();
  gateway->send_text(fmt::format(R"({{"id":41,"command":{}}})", serve_command(remote, session, from, from + 600'000'001)));
  const auto too_long = answer(*gateway, 41);
  ASSERT_TRUE(too_long);
  EXPECT_NE(too_long->find(R"("code":"badRequest","message":"a session window is 0 to 600 s long")"), std::string::npos)
      << *too_long;
  gateway->send_text(fmt::format(R"({{"id":42,"command":{}}})", serve_command(remote, session, from, to)));
  const auto served = answer(*gateway, 42);
  ASSERT_TRUE(served);
  EXPECT_NE(served->find(R"("body":{"type":"playbackPlan","plan":{"pieces":[{"seq":0,)"), std::string::npos) << *served;
  gateway->send_text(fmt::format(R"({{"id":43,"command":{{"type":"stopPlayback","playbackId":"{}"}}}})", remote.to_string()));
  const auto stopped = answer(*gateway, 43);
  ASSERT_TRUE(stopped);
  EXPECT_NE(stopped->find(R"("body":{"type":"empty"})"), std::string::npos) << *stopped;
  gateway->send_text(fmt::format(R"({{"id":44,"command":{{"type":"playbackSignal","playbackId":"{}","candidate":"c"}}}})",
                                 remote.to_string()));
  const auto unknown = answer(*gateway, 44);
  ASSERT_TRUE(unknown);
  EXPECT_NE(unknown->find(fmt::format(R"("code":"notFound","message":"playback {} is not sending")", remote.to_string())),
            std::string::npos)
      << *unknown;
  EXPECT_TRUE(cloud.requests("POST /v1/playbacks/{playback}/fail").empty());

  ws_.reset();
  process_->signal(SIGTERM);
  ASSERT_EQ(process_->wait_exit(), std::optional<int>(0)) << process_->err();
}

}  // namespace
}  // namespace ovist_recorder::testing
