// ovist-steam-ticket: the Corvane sign-in's Steam ticket helper, started by the recorder.
#include <csignal>
#include <memory>

#include "helper.h"
#include "platform/steam_library.h"

int main() {
  // A reader that went away must not end the run before the ticket is cancelled.
  std::signal(SIGPIPE, SIG_IGN);
  ovist_steam_ticket::Session session;
  session.input = std::make_shared<ovist_steam_ticket::LineInput>(0);
  return ovist_steam_ticket::main(session, ovist_steam_ticket::load_steam_library);
}
