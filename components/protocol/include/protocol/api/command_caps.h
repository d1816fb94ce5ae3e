// The caps on what one command carries: its whole text, each text in it and each list, with the
// tighter ones of titles and names. The recorder answers one command at a time, and its library
// work, its replies and the events it sends grow with what a command carries: every cap here is
// far past what a person's use makes. Checked once a command has been read, where the recorder
// reads one (its WebSocket and the cloud gateway, see frame.h): the whole cap on the text as sent,
// the others on what was read, whatever the spelling of its member names or the form of a record.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/api/client_message.h"

namespace ovist_protocol::api {

// A command's whole frame, id and envelope included.
inline constexpr std::size_t kCommandBytes = std::size_t{1} << 20;
// Any text of a command (a path, a cursor, a search, a playback offer), counted as UTF-8.
inline constexpr std::size_t kCommandTextBytes = std::size_t{64} << 10;
// A member named `title` (a clip's) or `name` (a game's, a device's, a track's, a volume's).
inline constexpr std::size_t kCommandTitleBytes = 1024;
// Any list of a command: every id list (clipIds, sessionIds), the games of the settings, the
// ranges of an export.
inline constexpr std::size_t kCommandListEntries = 10'000;
// The `pieces` of an export sequence: each is looked up in the library (its clip or session,
// its mute ranges) before the job is made.
inline constexpr std::size_t kExportPieces = 1'000;
// The words of a search that count; the words after them are ignored (see search_terms).
inline constexpr std::size_t kSearchWords = 64;

// The first cap that a frame goes past: "command is longer than {} bytes" for `text`, the frame as
// sent; then "{member} is longer than {} bytes" or "{member} holds more than {} entries" for
// `message`, the frame as read from it, so that an escaped member name and a record given as an
// array meet the caps of the member they are read as. The member is named from inside the command
// (`patch.title`, `clipIds`, `settings.games[2].name`).
std::expected<void, std::string> check_caps(std::string_view text, const ClientMessage& message);

// The text and list caps over `written`, a frame as the protocol's writer makes it (every record
// an object, every member under its own name): the first text or list past its cap, named as
// above. A text's bytes are those it holds once read (an escape counts as what it stands for). A
// text that is no JSON passes. One pass, costing no more than the text's length whatever its shape.
std::expected<void, std::string> check_member_caps(std::string_view written);

}  // namespace ovist_protocol::api
