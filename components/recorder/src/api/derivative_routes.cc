// Derivative routes over the derivative folders and the strip cache.
#include "derivative_routes.h"

#include <algorithm>

#include "engine/derivatives/paths.h"
#include "protocol/json/http_reply.h"
#include "query.h"
#include "recorder/derivatives/folders.h"
#include "recorder/derivatives/strip_cache.h"

namespace ovist_recorder::api::derivatives {
namespace {

namespace fs = std::filesystem;
namespace store = ::ovist_recorder::derivatives;
using ovist_protocol::api::ErrorCode;
using ovist_runtime::files::IoError;

// Each handler parses the id and checks the file name's shape before it builds a path, then hands
// the owner and a relative path to read_file. That finds the owner's folder, looks for the file
// and lets media::serve_file answer. A session's index is the exception: it is built from the
// strip index, cut to the requested window, and never reaches read_file.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// For a well-formed request whose folder, file or index does not exist; no_such_file is for a name
// whose shape the route does not accept. Both are 404 and differ only in the message.
Reply not_derived() { return json_error(http::status::not_found, ErrorCode::not_found, "not derived yet"); }
Reply no_such_file() { return json_error(http::status::not_found, ErrorCode::not_found, "no such derivative file"); }

// What stands at a path: a file-system error other than absence is the error.
std::expected<bool, IoError> anything_at(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // A missing file or parent folder is an ordinary "no" and gives false below. Anything else, such
  // as denied permission, must come back as an error, or it would be reported as not derived yet.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return std::unexpected(IoError::from_errno(ec.value()));
  return fs::exists(st);
}

// Serves `<derivative folder of owner>/<relative>`.
ovist_runtime::Task<Reply> read_file(const ApiState& state, DerivativeOwner owner, fs::path relative,
                                     const Request& request) {
  // `state` and `request` are references held across suspensions, so the caller must keep both
  // alive until the task ends; the owner and the path are held by value.
  auto folder = co_await store::folder_for(state.derivatives.library, std::move(owner));
  if (!folder) co_return media::error_response(folder.error());
  // The outer level is a failed lookup, the inner one an owner that has no folder.
  if (!*folder) co_return not_derived();
  const fs::path path = **folder / relative;
  // The status call may wait on the drive, so it runs through the blocking pool; the lambda has
  // its own copy of the path.
  auto handle = state.blocking->spawn([path] { return anything_at(path); });
  auto there = co_await handle.join();
  // Two failures are kept apart: here the spawned job itself did not finish properly, on the next
  // line it ran and met a file-system error.
  if (!there) co_return media::error_response(IoError{IoError::Kind::other, there.error().message()});
  if (!*there) co_return media::error_response(there->error());
  if (!**there) co_return not_derived();
  co_return media::serve_file(*state.roots, path, request);
}

std::string_view folder_of(FilmstripLevel level) { return ovist_engine::derivatives::paths::level_folder_name(level); }

}  // namespace

bool is_clip_level_name(std::string_view name) {
  if (name == "index.json" || name == "index.vtt") return true;
  if (!name.starts_with("sheet-") || !name.ends_with(".jpg")) return false;
  // "sheet-" and ".jpg" take 10 characters, so a longer name has something between them:
  // "sheet-12.jpg" leaves "12". This also keeps separators and dots out of the path.
  return name.size() > 10 && digits(name.substr(6, name.size() - 10));
}

bool is_session_strip_name(std::string_view name) {
  // Exactly eight digits before the extension, as in "00000042.jpg".
  return name.size() == 12 && name.ends_with(".jpg") && digits(name.substr(0, 8));
}

bool is_peaks_name(std::string_view name) {
  if (!name.ends_with(".dat")) return false;
  const auto stem = name.substr(0, name.size() - 4);
  // Splits at the first dash, and both sides must be digits: "0-255.dat" passes, while "1-2-3.dat"
  // and "-5.dat" fail.
  const auto dash = stem.find('-');
  if (dash == std::string_view::npos) return false;
  return digits(stem.substr(0, dash)) && digits(stem.substr(dash + 1));
}

ovist_runtime::Task<Reply> session_level_file(const ApiState& state, FilmstripLevel level, std::string session_id,
                                              std::string file, const Request& request) {
  // Read before anything else, so a bad window is a 400 even when the request is for an image,
  // which makes no use of it.
  auto window = read_window(request.target());
  if (!window) co_return plain_text(http::status::bad_request, window.error());
  auto id = ovist_protocol::SessionId::parse(session_id);
  if (!id) co_return invalid_id();
  if (file == "index.json" || file == "index.vtt") {
    auto index = co_await store::strip_index(state.derivatives, *id, level);
    if (!index) co_return media::error_response(index.error());
    if (!*index) co_return not_derived();
    // Both formats are made from this same cut, so the JSON and the VTT agree for the same window.
    auto windowed = (*index)->window(window->from, window->to);
    if (file == "index.json") {
      auto reply = ovist_protocol::json::json_reply(windowed);
      co_return text_response(http::status::ok, reply.content_type, std::move(reply.body));
    }
    co_return text_response(http::status::ok, "text/vtt; charset=utf-8", ovist_protocol::jobs::storyboard_vtt(windowed));
  }
  if (!is_session_strip_name(file)) co_return no_such_file();
  DerivativeOwner owner{DerivativeOwner::Session{*id}};
  fs::path relative = fs::path(folder_of(level)) / file;
  co_return co_await read_file(state, std::move(owner), std::move(relative), request);
}

// Unlike a session's, a clip's index.json and index.vtt are stored files: they pass the name check
// and are served like the images, with no window applied.
ovist_runtime::Task<Reply> clip_level_file(const ApiState& state, FilmstripLevel level, std::string clip_id,
                                           std::string file, const Request& request) {
  auto id = ovist_protocol::ClipId::parse(clip_id);
  if (!id) co_return invalid_id();
  if (!is_clip_level_name(file)) co_return no_such_file();
  DerivativeOwner owner{DerivativeOwner::Clip{*id}};
  fs::path relative = fs::path(folder_of(level)) / file;
  co_return co_await read_file(state, std::move(owner), std::move(relative), request);
}

ovist_runtime::Task<Reply> session_peaks(const ApiState& state, std::string session_id, std::string file,
                                         const Request& request) {
  auto id = ovist_protocol::SessionId::parse(session_id);
  if (!id) co_return invalid_id();
  // The name goes straight into a path below, so this check is what confines it to the peaks
  // folder.
  if (!is_peaks_name(file)) co_return no_such_file();
  DerivativeOwner owner{DerivativeOwner::Session{*id}};
  fs::path relative = fs::path("peaks") / file;
  co_return co_await read_file(state, std::move(owner), std::move(relative), request);
}

// Same steps as session_peaks, with a clip as the owner.
ovist_runtime::Task<Reply> clip_peaks(const ApiState& state, std::string clip_id, std::string file,
                                      const Request& request) {
  auto id = ovist_protocol::ClipId::parse(clip_id);
  if (!id) co_return invalid_id();
  if (!is_peaks_name(file)) co_return no_such_file();
  DerivativeOwner owner{DerivativeOwner::Clip{*id}};
  fs::path relative = fs::path("peaks") / file;
  co_return co_await read_file(state, std::move(owner), std::move(relative), request);
}

ovist_runtime::Task<Reply> session_poster(const ApiState& state, std::string session_id, const Request& request) {
  auto id = ovist_protocol::SessionId::parse(session_id);
  if (!id) co_return invalid_id();
  DerivativeOwner owner{DerivativeOwner::Session{*id}};
  // The empty base asks for the poster's path relative to the owner's folder, which read_file puts
  // in front. No part of it comes from the request.
  fs::path relative = ovist_engine::derivatives::paths::poster(fs::path());
  co_return co_await read_file(state, std::move(owner), std::move(relative), request);
}

}  // namespace ovist_recorder::api::derivatives
