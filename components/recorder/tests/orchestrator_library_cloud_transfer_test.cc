// Copies and moves between two PCs asked of the cloud, through the cloud link's command handler,
// against the stand-in cloud with a real library: the push before the request, the exact body,
// the transfer as the cloud created it, and the cloud's refusals as command errors.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cloud_support.h"
#include "cloud_commands_support.h"
#include "recorder/cloud/answers.h"
#include "recorder/library/clips.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace cat = ovist_protocol::catalog;
using api::ErrorCode;
using ovist_protocol::TransferId;
using namespace std::chrono_literals;

constexpr std::string_view kRequest = "POST /v1/clips/{clip}/transfers";
constexpr std::string_view kPush = "POST /v1/sync/changes";

// A linked handle, a second device known to the cloud, and a clip on this PC are the starting
// point. The tests then send one command through the handler and compare three views of it: the
// answer, what the cloud received and what the library still holds.
class CloudTransferRequest : public CloudTest {
 protected:
  void link(cloud::client::Timeouts timeouts = {}) {
    make_handle(true, timeouts);
    cloud_.add_device(other_, "Storage box");
  }

  // A ready clip with its present copy on this PC, its changes in the log.
  pl::Clip clip_here() {
    // The log has to be on before the insert. A clip written earlier leaves no change to push, and
    // the cloud then answers that it does not know the clip.
    record_changes();
    auto clip = make_clip(add_session());
    ok(library::clips::insert_clip(lib(), clip));
    // The 4096 bytes given here are what the cloud's transfer must report later, as the request
    // itself carries no size.
    ok(library::clips::set_placement(lib(), clip.id,
                                     pl::MediaPlacement{pl::PlacementLocation::device(self_), pl::PlacementState::present,
                                                        4096, std::string(64, 'a'), UnixMillis{3000}}));
    return clip;
  }

  // Works for the move and the copy command because both have the same three fields. The direction
  // is fixed, from this PC to the other device, and neither end names a volume.
  template <class Command>
  cloud::CommandResult ask(const ClipId& clip) {
    Command c;
    c.clip_id = clip;
    c.from = pl::PlacementLocation::device(self_);
    c.to = pl::PlacementLocation::device(other_);
    return wait(handle_command(handle_, api::Command(std::move(c))));
  }
  // An unexpected answer is recorded as a failure without stopping the test. The empty pair it
  // returns then fails the caller's comparison too, with the real answer already printed.
  std::pair<ErrorCode, std::string> refusal(const cloud::CommandResult& r) {
    if (r) {
      ADD_FAILURE() << "answered " << r->serialize();
      return {};
    }
    const auto e = r.error().to_api_error();
    return {e.code, e.message};
  }
  // What the library holds that a request must not change.
  std::string local_state() {
    return one("SELECT COUNT(*) FROM transfers") + "|" +
           one("SELECT group_concat(location || ' ' || state, ',') FROM clip_placements");
  }

  DeviceId other_ = DeviceId::generate();
};

TEST_F(CloudTransferRequest, BetweenPCsPushesFirstThenAsksOnceAndAnswersTheCloudsTransfer) {
  link();
  struct Case {
    std::string_view kind;
    // A member pointer lets one loop body run both instantiations of ask().
    cloud::CommandResult (CloudTransferRequest::*ask)(const ClipId&);
  };
  for (const auto& c : {Case{"move", &CloudTransferRequest::ask<cmd::MovePlacement>},
                        Case{"copy", &CloudTransferRequest::ask<cmd::CopyPlacement>}}) {
    SCOPED_TRACE(c.kind);
    // A clip each: the cloud runs one transfer of a clip at a time.
    const auto clip = clip_here();
    const auto before = local_state();
    // Requests pile up over the loop, so the count is taken anew in each pass: 0 before the move
    // and 1 before the copy, with exactly one more expected after.
    const auto asked = cloud_.requests(kRequest).size();
    auto answer = (this->*c.ask)(clip.id);
    ASSERT_TRUE(answer) << answer.error().text;
    const auto* body = answer->get<api::bodies::Transfer>();
    ASSERT_NE(body, nullptr);

    // The transfer is the cloud's, as it keeps it.
    const auto kept = cloud_.transfer(body->transfer.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(body->transfer.clip_id, clip.id);
    EXPECT_EQ(body->transfer.created_at, kept->created_at);
    EXPECT_EQ(body->transfer.kind, c.kind == "move" ? pl::TransferKind::move : pl::TransferKind::copy);
    EXPECT_TRUE(body->transfer.state.is<pl::TransferQueued>());
    // The size comes from the placement clip_here() stored; the body checked below has no field
    // for it.
    EXPECT_EQ(body->transfer.bytes, 4096u);

    const auto requests = cloud_.requests(kRequest);
    ASSERT_EQ(requests.size(), asked + 1);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.path, fmt::format("/v1/clips/{}/transfers", clip.id.to_string()));
    // The body is compared as text, so field order and spacing count as well as values. Doubled
    // braces are fmt's escape for a single one. The priority is not part of the command, so the
    // handler has to add it.
    EXPECT_EQ(sent.body, fmt::format(R"({{"kind":"{}","from":{{"type":"device","deviceId":"{}"}},)"
                                     R"("to":{{"type":"device","deviceId":"{}"}},"priority":"user"}})",
                                     c.kind, self_.to_string(), other_.to_string()));
    EXPECT_EQ(sent.header("authorization"), "Bearer " + handle_->link()->token);
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // The changes naming the clip went first; nothing local changed.
    bool named = false;
    // The list of pushes also holds those of the earlier pass, so the match is on this clip's id
    // and not on a push being there at all.
    for (const auto& push : cloud_.pushes())
      for (const auto& change : push.changes)
        if (const auto* up = change.change.get<cat::ClipUpserted>()) named = named || up->clip.id == clip.id;
    EXPECT_TRUE(named);
    // An empty log means the pushed changes were taken off it once the cloud had them.
    EXPECT_EQ(one("SELECT COUNT(*) FROM changes"), "0");
    EXPECT_EQ(local_state(), before);
  }

  // Each request followed its push.
  std::vector<std::string> order;
  // The unfiltered list keeps the requests of both routes in one sequence, which two separate
  // counts could not show. Other routes are skipped.
  for (const auto& r : cloud_.requests())
    if (r.route == kPush || r.route == kRequest) order.push_back(r.route == kPush ? "push" : "ask");
  EXPECT_EQ(order, (std::vector<std::string>{"push", "ask", "push", "ask"}));
}

TEST_F(CloudTransferRequest, UnlinkedAnswersUnavailableAndSendsNothing) {
  // Makes the handle directly instead of through link(), as this case needs one without a cloud
  // link.
  make_handle(false);
  const auto clip = clip_here();
  EXPECT_EQ(refusal(ask<cmd::MovePlacement>(clip.id)),
            std::pair(ErrorCode::unavailable, std::string("moving clips between PCs needs Halvane Cloud")));
  // No route is given, so a push sent before the refusal would fail this as well.
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(CloudTransferRequest, AFailedPushIsTheAnswerAndNoRequestIsSent) {
  link();
  const auto clip = clip_here();
  cloud_.fault(std::string(kPush), StandInFault{.reply = StandInResponse::api_error(503, "unavailable", "sync is down")});
  // The text joins the status, its standard reason phrase and the cloud's own message, the same
  // form a refused transfer request gets.
  EXPECT_EQ(refusal(ask<cmd::MovePlacement>(clip.id)),
            std::pair(ErrorCode::unavailable, std::string("Halvane Cloud answered 503 Service Unavailable: sync is down")));
  EXPECT_TRUE(cloud_.requests(kRequest).empty());
}

TEST_F(CloudTransferRequest, TheCloudsRefusalsBecomeCommandErrorsByStatus) {
  // The limit is short because the last request below is held until it runs out.
  link(cloud::client::Timeouts{.api = 2s});
  const auto clip = clip_here();
  const auto before = local_state();
  struct Case {
    unsigned status;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases{
      {409, ErrorCode::conflict, "Halvane Cloud answered 409 Conflict: refused"},
      {404, ErrorCode::not_found, "Halvane Cloud answered 404 Not Found: refused"},
      {422, ErrorCode::bad_request, "Halvane Cloud answered 422 Unprocessable Entity: refused"},
      {400, ErrorCode::bad_request, "Halvane Cloud answered 400 Bad Request: refused"},
      {503, ErrorCode::unavailable, "Halvane Cloud answered 503 Service Unavailable: refused"},
      {500, ErrorCode::unavailable, "Halvane Cloud answered 500 Internal Server Error: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The error name in the reply is the same for all six statuses, so the expected codes can only
    // come from the status. The fault serves one request, which leaves the next pass free to set
    // its own.
    cloud_.fault(std::string(kRequest),
                 StandInFault{.reply = StandInResponse::api_error(c.status, "badRequest", "refused"), .times = 1});
    // One clip is enough for all cases, since a refused request leaves no transfer behind to block
    // the next.
    EXPECT_EQ(refusal(ask<cmd::MovePlacement>(clip.id)), std::pair(c.code, c.message));
  }

  // A reply that is no transfer, and a request that times out, are unavailable too.
  cloud_.fault(std::string(kRequest), StandInFault{.reply = StandInResponse::json(201, R"({"id":1})"), .times = 1});
  // The status says created but the body lacks a transfer's fields. Only the start of the text is
  // compared, because the rest is the parser's wording.
  auto unreadable = refusal(ask<cmd::MovePlacement>(clip.id));
  EXPECT_EQ(unreadable.first, ErrorCode::unavailable);
  EXPECT_TRUE(unreadable.second.starts_with("Halvane Cloud is unreachable: cannot read the reply: ")) << unreadable.second;
  // The reply is held back, so the client gives up first. If the 409 got through, the code would
  // be conflict and not unavailable.
  cloud_.fault(std::string(kRequest),
               StandInFault{.reply = StandInResponse::api_error(409, "conflict", "late"), .hold = true, .times = 1});
  auto late = refusal(ask<cmd::MovePlacement>(clip.id));
  // Released after the answer is in; doing it earlier would let the held reply arrive in time.
  cloud_.release();
  EXPECT_EQ(late.first, ErrorCode::unavailable);
  EXPECT_TRUE(late.second.starts_with("Halvane Cloud is unreachable: ")) << late.second;

  // No retry: one request an answer.
  EXPECT_EQ(cloud_.requests(kRequest).size(), cases.size() + 2);
  EXPECT_EQ(local_state(), before);
}

TEST_F(CloudTransferRequest, TheStandInRefusesAClipItWasNotTold) {
  link();
  // Recorded before the log was on: the cloud never heard of it.
  auto clip = make_clip(add_session());
  ok(library::clips::insert_clip(lib(), clip));
  auto answer = ask<cmd::MovePlacement>(clip.id);
  EXPECT_EQ(refusal(answer), std::pair(ErrorCode::not_found, fmt::format("Halvane Cloud answered 404 Not Found: clip {} is "
                                                                         "not in the catalog",
                                                                         clip.id.to_string())));
}

}  // namespace
}  // namespace ovist_recorder::testing
