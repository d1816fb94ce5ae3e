// The audio tests, answered by the audio desk, and the list of programs playing sound.
#include "recorder/audio_desk/audio_desk.h"
#include "recorder/audio_programs/audio_programs.h"
#include "recorder/commands/side_answers.h"

namespace ovist_recorder::commands {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;

// Starting and stopping a test share this reply; the desk's error is passed on unchanged.
orchestrator::DispatchReply audio_test_reply(audio_desk::TestReply got) {
  if (!got) return std::unexpected(std::move(got.error()));
  api::bodies::AudioTest body{std::move(*got)};
  return api::ResponseBody(std::move(body));
}

}  // namespace

// Sends exactly one reply on each path. A null desk is an expected input and is answered as
// unavailable.
ovist_runtime::Task<void> answer_audio_test(std::shared_ptr<audio_desk::AudioDesk> desk, api::Command command,
                                            orchestrator::ReplySlot reply) {
  if (!desk) {
    (void)reply.send(std::unexpected(api::CommandError::unavailable("the recorder is shutting down")));
    co_return;
  }
  // The desk is copied into the frame and the shared pointer released before the first wait, so a
  // pending test doesn't keep the shared object alive.
  const audio_desk::AudioDesk handle = *desk;
  desk.reset();
  if (auto* start = command.get<cmd::StartAudioTest>()) {
    auto target = start->target;
    auto got = co_await handle.start_test(std::move(target));
    (void)reply.send(audio_test_reply(std::move(got)));
    co_return;
  }
  // Whatever is not a start is taken to be a StopAudioTest, and the pointer is not checked: the
  // caller must pass one of the two.
  auto id = command.get<cmd::StopAudioTest>()->test_id;
  auto got = co_await handle.stop_test(id);
  (void)reply.send(audio_test_reply(std::move(got)));
}

ovist_runtime::Task<void> answer_audio_programs(ovist_runtime::BlockingPool* pool,
                                                std::shared_ptr<audio_programs::IconRegistry> registry,
                                                orchestrator::ReplySlot reply) {
  // The pool is not owned and must be non-null; the registry is handed over.
  auto got = co_await audio_programs::answer_list(*pool, std::move(registry));
  (void)reply.send(std::move(got));
}

}  // namespace ovist_recorder::commands
