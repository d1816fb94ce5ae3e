// The media routes: a clip's file and thumbnail, a session's segment, installed-game and
// audio-program icons, the last audio test's recording; and the two shared operations the
// derivative routes use too: serving one file with ranges and conditions, and the uniform 500.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "recorder/api/state.h"
#include "recorder/library/error.h"
#include "reply.h"
#include "runtime/files/io_error.h"
#include "runtime/task.h"

namespace ovist_recorder::api {

using Request = http::request<http::string_body>;

namespace media {

// Serves the file at `path` for the request: 200 or 206 with accept-ranges and last-modified,
// 304/412 for the conditions, 416 for ranges that cannot be served, HEAD without a body. A
// path that is gone, not a regular file, or outside the served roots once its links are
// resolved is 404 with an empty body; another failure to open it is 500 with an empty body.
Reply serve_file(const ServeRoots& roots, const std::filesystem::path& path, const Request& request);

// Logs "media route failed" with the error, and answers 500 `internal` "internal error".
Reply error_response(const library::LibraryError& error);
Reply error_response(const ovist_runtime::files::IoError& error);

// The routes; each id is the path segment as decoded.
ovist_runtime::Task<Reply> clip_file(const ApiState& state, std::string clip_id, const Request& request);
ovist_runtime::Task<Reply> thumbnail(const ApiState& state, std::string clip_id, const Request& request);
ovist_runtime::Task<Reply> segment(const ApiState& state, std::string session_id, std::string seq,
                                   const Request& request);
ovist_runtime::Task<Reply> game_icon(const ApiState& state, std::string game_id, const Request& request);
ovist_runtime::Task<Reply> program_icon(const ApiState& state, std::string icon, const Request& request);
ovist_runtime::Task<Reply> audio_test_file(const ApiState& state, std::string test_id, const Request& request);

}  // namespace media

// A segment number: decimal digits with one optional leading `+`, at most 4294967295.
std::optional<std::uint32_t> parse_segment_number(std::string_view text);

// The refusal of an id that is no UUID.
Reply invalid_id();

}  // namespace ovist_recorder::api
