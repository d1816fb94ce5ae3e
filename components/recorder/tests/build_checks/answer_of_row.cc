// Builds only where the answerer ANSWERER has an answer for the command COMMAND: the door asks for
// it as it asks the answerer a command's row names, so a row naming an answerer without an
// answer for its command fails to build in the same way. The build gives both names.
#include "recorder/door/answers.h"

namespace door = ovist_recorder::door;

door::answers::Answer asked(const door::Answerers& answerers) {
  return door::answers::answer_as<door::answers::Answerer::ANSWERER>(answerers, door::Caller::local,
                                                                     ovist_protocol::api::commands::COMMAND{});
}
