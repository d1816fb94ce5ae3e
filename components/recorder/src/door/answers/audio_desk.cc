// The audio tests, answered by the audio desk.
#include "recorder/audio_desk/audio_desk.h"
#include "recorder/door/answers.h"

namespace ovist_recorder::door::answers {

namespace api = ovist_protocol::api;

namespace {

// Shared by both commands: the desk's error passes through unchanged, and a result is wrapped as
// the AudioTest body.
orchestrator::DispatchReply audio_test_reply(audio_desk::TestReply got) {
  if (!got) return std::unexpected(std::move(got.error()));
  api::bodies::AudioTest body{std::move(*got)};
  return api::ResponseBody(std::move(body));
}

api::CommandError desk_gone() { return api::CommandError::unavailable("the recorder is shutting down"); }

}  // namespace

Answer answer(By<Answerer::audio_desk>, const Answerers& a, Caller, cmd::StartAudioTest c) {
  if (!a.audio_desk) co_return std::unexpected(desk_gone());
  // Copied into the coroutine's own frame before the wait, so the desk in use does not depend on
  // `a`, which is only a reference, while the task is suspended.
  const audio_desk::AudioDesk desk = *a.audio_desk;
  auto got = co_await desk.start_test(std::move(c.target));
  co_return audio_test_reply(std::move(got));
}

// Takes the id of the test to stop and, like the start, answers with an AudioTest body.
Answer answer(By<Answerer::audio_desk>, const Answerers& a, Caller, cmd::StopAudioTest c) {
  if (!a.audio_desk) co_return std::unexpected(desk_gone());
  const audio_desk::AudioDesk desk = *a.audio_desk;
  auto got = co_await desk.stop_test(c.test_id);
  co_return audio_test_reply(std::move(got));
}

}  // namespace ovist_recorder::door::answers
