// The helper's exchange with Steam over the in-memory twin: the order of Steam calls on each
// path, the answer's time limit on a clock that moves only when slept on, and the hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "helper.h"
#include "result_text.h"
#include "support/steam_twin.h"

namespace ovist_steam_ticket {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::SteamTwin;
using Strings = std::vector<std::string>;

// Both ends of a pipe, closed on drop.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(std::exchange(read, -1));
  }
  void close_write() {
    if (write >= 0) ::close(std::exchange(write, -1));
  }
  std::string drain() {
    close_write();
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(read, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
};

struct HelperRun {
  FakeClock clock;
  SteamTwin steam{clock};
  Pipe input;
  Pipe output;
  std::shared_ptr<LineInput> reader = std::make_shared<LineInput>(input.read);

  Session session(std::chrono::milliseconds hold = kHoldLimit) {
    Session s;
    s.input = reader;
    s.output_fd = output.write;
    s.clock = &clock;
    s.hold = hold;
    return s;
  }
  // The request's ticket kind as JSON; the input ends after it, so a hold ends at once.
  std::optional<SteamTicketReply> ticket(std::string_view kind) {
    auto request = ovist_protocol::json::from_json<SteamSignIn>(fmt::format(R"({{"appId":480,"ticket":{}}})", kind));
    EXPECT_TRUE(request) << kind;
    input.close_write();
    return get_ticket(*request, steam, session());
  }
};

SteamTicketReply failure(ovist_protocol::api::SteamTicketFailure reason, std::string detail) {
  return SteamTicketReply{SteamTicketReply::Failed{reason, std::move(detail)}};
}

using ovist_protocol::api::SteamTicketFailure;

TEST(SteamTicketHelper, ASessionTicketIsWrittenHeldAndThenCancelledBeforeShutdown) {
  HelperRun run;
  run.steam.ticket = {0x00, 0x0A, 0xFF};
  EXPECT_EQ(run.ticket(R"({"type":"session","identity":"ignored"})"), std::nullopt);
  EXPECT_EQ(run.output.drain(), "{\"type\":\"ticket\",\"ticket\":\"000AFF\",\"steamId\":\"76561197960287930\"}\n");
  EXPECT_EQ(run.steam.calls, (Strings{"init", "manual_dispatch_init", "logged_on", "steam_id", "session_ticket",
                                      "cancel 7", "shutdown"}));
  EXPECT_STREQ(std::getenv("SteamAppId"), "480");
  EXPECT_STREQ(std::getenv("SteamGameId"), "480");
}

TEST(SteamTicketHelper, AWebApiTicketTakesTheAnswersReportedLengthAndTheEmptyIdentityWhenNone) {
  HelperRun run;
  run.steam.ticket = {0xDE, 0xAD, 0xBE, 0xEF};
  run.steam.reported_length = 3;
  EXPECT_EQ(run.ticket(R"({"type":"webApi","identity":null})"), std::nullopt);
  EXPECT_EQ(run.output.drain(), "{\"type\":\"ticket\",\"ticket\":\"DEADBE\",\"steamId\":\"76561197960287930\"}\n");
  EXPECT_EQ(run.steam.calls, (Strings{"init", "manual_dispatch_init", "logged_on", "steam_id",
                                      "web_api_ticket identity=", "cancel 8", "shutdown"}));

  HelperRun named;
  EXPECT_EQ(named.ticket(R"({"type":"webApi","identity":"corvane"})"), std::nullopt);
  EXPECT_EQ(named.steam.calls.at(4), "web_api_ticket identity=corvane");
}

TEST(SteamTicketHelper, StartUpFailuresAnswerWithoutShutdownAndOfflineShutsDownFirst) {
  struct Case {
    int result;
    SteamTicketReply reply;
  };
  const Case cases[] = {
      {1, failure(SteamTicketFailure::not_owned, "no licence \xEF\xBF\xBD")},
      {2, failure(SteamTicketFailure::steam_not_running, "no licence \xEF\xBF\xBD")},
      {3, failure(SteamTicketFailure::other, "Steam client appears to be out of date")},
      {9, failure(SteamTicketFailure::steam_not_running, "no licence \xEF\xBF\xBD")},
  };
  for (const auto& c : cases) {
    HelperRun run;
    run.steam.start = SteamStart{c.result, "no licence \xFF"};
    EXPECT_EQ(run.ticket(R"({"type":"session"})"), c.reply) << c.result;
    EXPECT_EQ(run.steam.calls, Strings{"init"}) << c.result;
  }

  HelperRun offline;
  offline.steam.online = false;
  EXPECT_EQ(offline.ticket(R"({"type":"session"})"), failure(SteamTicketFailure::steam_not_running, "Steam is offline"));
  EXPECT_EQ(offline.steam.calls, (Strings{"init", "manual_dispatch_init", "logged_on", "shutdown"}));
}

TEST(SteamTicketHelper, AFailedAnswerGivesItsResultsDescriptionAndStillCancels) {
  HelperRun run;
  run.steam.result = 2;
  EXPECT_EQ(run.ticket(R"({"type":"session"})"),
            failure(SteamTicketFailure::other, "a generic failure from the steamworks API"));
  EXPECT_EQ(run.output.drain(), "");
  EXPECT_EQ(run.steam.calls.back(), "shutdown");
  EXPECT_EQ(run.steam.calls.at(run.steam.calls.size() - 2), "cancel 7");

  EXPECT_EQ(result_description(131), "retry the operation later");
  EXPECT_EQ(result_description(5), "password or ticket is invalid");
  EXPECT_EQ(result_description(4), "Steam result 4");
  EXPECT_EQ(result_description(0), "Steam result 0");
  EXPECT_EQ(result_description(132), "Steam result 132");
}

TEST(SteamTicketHelper, AnAnswerJustInsideTheLimitIsTakenAndNoAnswerEndsOnePollPastIt) {
  HelperRun late;
  late.steam.answer_after = 9'990ms;
  EXPECT_EQ(late.ticket(R"({"type":"session"})"), std::nullopt);
  EXPECT_NE(late.output.drain(), "");

  HelperRun never;
  never.steam.answer_after = std::nullopt;
  EXPECT_EQ(never.ticket(R"({"type":"session"})"),
            failure(SteamTicketFailure::other, "Steam produced no ticket in time"));
  EXPECT_GT(never.clock.elapsed(), kAnswerLimit);
  EXPECT_LE(never.clock.elapsed(), kAnswerLimit + kPollInterval);
  EXPECT_EQ(never.steam.calls.back(), "shutdown");
}

TEST(SteamTicketHelper, TheHoldEndsAtItsLimitWhileTheInputStaysOpen) {
  HelperRun run;
  auto request = ovist_protocol::json::from_json<SteamSignIn>(R"({"appId":1,"ticket":{"type":"session"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(get_ticket(*request, run.steam, run.session(50ms)), std::nullopt);
  EXPECT_EQ(run.steam.calls.back(), "shutdown");
  // The reader left behind ends with the input.
  run.input.close_write();
}

TEST(SteamTicketHelper, AnIdentityWithANulIsABadRequestBeforeAnySteamCall) {
  HelperRun run;
  EXPECT_EQ(run.ticket(R"({"type":"webApi","identity":"a\u0000b"})"),
            failure(SteamTicketFailure::other, "bad request: `identity` holds a NUL character"));
  EXPECT_TRUE(run.steam.calls.empty());
}

TEST(SteamTicketHelper, HexUpperWritesTwoDigitsAByte) {
  const std::uint8_t bytes[] = {0x01, 0xAB, 0x0A, 0x00};
  EXPECT_EQ(hex_upper(bytes), "01AB0A00");
  EXPECT_EQ(hex_upper({}), "");
}

}  // namespace
}  // namespace ovist_steam_ticket
