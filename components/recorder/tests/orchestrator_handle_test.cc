// The request handle: answers of a stopped orchestrator, and the unbuilt families' answer.
#include <gtest/gtest.h>

#include "orchestrator_support.h"

namespace ovist_recorder::testing {
namespace {

using api::CommandErrorKind;
namespace cmd = api::commands;

// Adds no state of its own. Each test loses the orchestrator at a different point, and the caller
// must get the same kind of error back instead of waiting forever.
class OrchestratorHandleTest : public OrchestratorTest {};

TEST_F(OrchestratorHandleTest, RequestAfterTheTaskEndedIsShuttingDown) {
  start();
  stop();
  auto reply = request(api::Command(cmd::GetStatus{}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, CommandErrorKind::unavailable);
  EXPECT_EQ(reply.error().text, "the recorder is shutting down");
  EXPECT_EQ(reply.error().to_api_error().code, ovist_protocol::api::ErrorCode::unavailable);
}

// With no slot there is nothing that could ever answer, so the wait has to end by itself.
TEST_F(OrchestratorHandleTest, AwaitWithoutSlotAnswersAtOnce) {
  auto reply = wait(orch::await_reply(std::nullopt));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), orch::shutting_down());
}

TEST_F(OrchestratorHandleTest, SlotDroppedUnansweredIsShuttingDown) {
  // The sender is moved into an inner scope and destroyed at its end without a send, which closes
  // the channel and wakes the receiver empty-handed.
  auto [tx, rx] = ovist_runtime::oneshot::channel<orch::DispatchReply>();
  { auto gone = std::move(tx); }
  auto reply = wait(orch::await_reply(std::move(rx)));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), orch::shutting_down());
}

}  // namespace
}  // namespace ovist_recorder::testing
