// The Corvane link commands through the running program, without a session bus: the link lives
// in memory only.
#include <regex>

#include "corvane_program.h"

namespace ovist_recorder::testing {
namespace {

constexpr const char* kLink = R"({"type":"linkCorvane","platform":"steam"})";
constexpr const char* kGet = R"({"type":"getCorvaneLink"})";
constexpr const char* kUnlink = R"({"type":"unlinkCorvane"})";

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(CorvaneProgram, LinkingWaitsForTheCloudAndTheGameThenSignsInWithSteam) {
  launch(false);
  EXPECT_EQ(request(1, kGet), ok_link(R"({"type":"unlinked"})"));
  const std::string sign_in_required = R"({"type":"failed","platform":"steam","reason":"signInRequired"})";
  EXPECT_EQ(request(2, kLink), ok_link(sign_in_required));
  EXPECT_TRUE(link_events_end_with({changed(sign_in_required)}));

  link_cloud();
  const std::string waiting = R"({"type":"waiting","platform":"steam"})";
  EXPECT_EQ(request(3, kLink), ok_link(waiting));
  EXPECT_TRUE(link_events_end_with({changed(waiting)}));
  // The log line may reach the pipe after the reply.
  EXPECT_TRUE(process_->wait_for_output("Corvane link waits for the game platform=Steam")) << process_->out();
  // Asked at start (no cloud link yet: not at all) and for each link request since.
  EXPECT_EQ(settings_asked(), std::vector<std::string>{std::string("GET Bearer ") + kDeviceToken});
  EXPECT_EQ(corvane_.count(Corvane::Route::token), 0u);
  stop();

  // With the game: a game Steam says is not owned, then the sign-in.
  launch(true);
  steam({"init=1", "message=no licence", "ticket=C0FFEE42"});
  const std::string linking = R"({"type":"linking","platform":"steam"})";
  const std::string not_owned = R"({"type":"failed","platform":"steam","reason":"gameNotOwned"})";
  EXPECT_EQ(request(4, kLink), ok_link(not_owned));
  EXPECT_TRUE(link_events_end_with({changed(linking), changed(not_owned)}));
  EXPECT_EQ(corvane_.count(Corvane::Route::token), 0u);

  steam({"ticket=C0FFEE42"});
  const std::int64_t exp = now_s() + 7200;
  corvane_.script(Corvane::Route::token,
                  Corvane::Reply{200, Corvane::token_body(Corvane::access_token(exp, "sub-1")), false});
  const std::string linked = fmt::format(
      R"({{"type":"linked","platform":"steam","corvaneId":"Player#0042","expiresAt":{}}})", exp * 1000);
  EXPECT_EQ(request(5, kLink), ok_link(linked));
  EXPECT_TRUE(link_events_end_with({changed(linking), changed(linked)}));
  ASSERT_EQ(corvane_.count(Corvane::Route::token), 1u);
  EXPECT_NE(corvane_.seen()[0].body.find("external_provider_token=C0FFEE42&"), std::string::npos) << corvane_.seen()[0].body;

  // A refused sign-in keeps the link there is.
  corvane_.script_next(Corvane::Route::token, Corvane::Reply{401, "{}", false});
  EXPECT_EQ(request(6, kLink), ok_link(linked));

  // While the sign-in is held, the state answers at once.
  corvane_.script_next(Corvane::Route::token, Corvane::Reply{200, Corvane::token_body(Corvane::access_token(exp, "s")), true});
  send(7, kLink);
  ASSERT_TRUE(corvane_.wait_for(Corvane::Route::token, 3, std::chrono::seconds(20)));
  EXPECT_EQ(request(8, kGet), ok_link(linking));
  corvane_.release();
  EXPECT_EQ(reply(7), ok_link(linked));

  EXPECT_EQ(request(9, kUnlink), ok_link(R"({"type":"unlinked"})"));
  EXPECT_EQ(request(10, kUnlink), ok_link(R"({"type":"unlinked"})"));
  EXPECT_EQ(request(11, kLink), ok_link(linked));
  stop();

  // No session bus: the link was in memory only.
  launch(true);
  EXPECT_EQ(request(12, kGet), ok_link(R"({"type":"unlinked"})"));
  EXPECT_EQ(request(13, kLink), ok_link(linked));
  // Switched off in the cloud: the sign-in is forgotten.
  corvane_enabled(false);
  EXPECT_EQ(request(14, kLink), ok_link(R"({"type":"unavailable"})"));
  EXPECT_TRUE(process_->wait_for_output("Corvane linking switched off forgot_sign_in=true")) << process_->out();
  stop();

  // Neither the client secret, the device token, the ticket nor a Corvane token shows.
  const std::string all = output();
  EXPECT_EQ(all.find(kClientSecret), std::string::npos);
  EXPECT_EQ(all.find(kDeviceToken), std::string::npos);
  EXPECT_EQ(all.find("C0FFEE42"), std::string::npos);
  EXPECT_EQ(all.find(Corvane::access_token(exp, "sub-1")), std::string::npos);
  EXPECT_EQ(all.find("eyJ"), std::string::npos);
}

// A sign-in reply that lacks a member: the logged fault names the record, not the member read
// last before its end.
TEST_F(CorvaneProgram, AReplyWithoutAMemberIsLoggedWithoutTheMemberBeforeItsEnd) {
  launch(true);
  link_cloud();
  corvane_.script_next(Corvane::Route::token, Corvane::Reply{200, R"({"token_type":"Bearer","expires_in":3600})", false});
  EXPECT_EQ(request(1, kLink), ok_link(R"({"type":"failed","platform":"steam","reason":"rejected"})"));
  ASSERT_TRUE(process_->wait_for_output("Corvane sign-in failed")) << process_->out();
  EXPECT_NE(process_->out().find(R"(err="unexpected Corvane response: cannot read the reply: missing field `access_token` at line 1 column 41")"),
            std::string::npos)
      << process_->out();
  stop();
}

// A device token that is no header value (the cloud's pairing reply is not ours to trust) is
// refused before the settings request, as every other cloud request refuses it: sent, its line
// break would add a header of the cloud's choosing.
TEST_F(CorvaneProgram, ADeviceTokenThatIsNoHeaderValueNeverAsksForTheSettings) {
  device_token("tok\r\nX-Injected: 1");
  launch(false);
  link_cloud();
  stop();
  launch(false);
  ASSERT_TRUE(process_->wait_for_output("Corvane settings not fetched")) << process_->out();
  EXPECT_NE(process_->out().find(R"(Corvane settings not fetched err="Halvane is unreachable: Halvane Cloud is unreachable: the device token is not a valid header value")"),
            std::string::npos)
      << process_->out();
  for (const auto& seen : cloud_.requests("GET /v1/games/integrations/corvane"))
    ADD_FAILURE() << "asked with " << seen.header("authorization").value_or("") << " and x-injected "
                  << seen.header("x-injected").value_or("");
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
