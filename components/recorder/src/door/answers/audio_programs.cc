// The list of programs playing sound; not available in this build without the icon registry or
// the blocking pool.
#include "recorder/audio_programs/audio_programs.h"
#include "recorder/commands/command_errors.h"
#include "recorder/door/answers.h"

namespace ovist_recorder::door::answers {

Answer answer(By<Answerer::audio_programs>, const Answerers& a, Caller, cmd::ListAudioPrograms c) {
  if (!a.blocking || !a.program_icons) co_return std::unexpected(commands::errors::not_in_this_build(c.kTag));
  co_return co_await audio_programs::answer_list(*a.blocking, a.program_icons);
}

}  // namespace ovist_recorder::door::answers
