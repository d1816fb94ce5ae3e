// Media routes and file serving.
#include "media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "byte_range.h"
#include "protocol/text/ascii.h"
#include "http_date.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "runtime/files/footage_file.h"
#include "runtime/log.h"

namespace ovist_recorder::api {
namespace {

namespace fs = std::filesystem;
using ovist_protocol::api::ErrorCode;

// Answers media requests with the bytes of files on disk. Each route turns its identifier into a
// path, or into a JSON error, and passes the path to serve_file. There open_served resolves and
// opens the file, the two date conditions are judged, then the range. A HEAD, a failed condition
// or a refused range closes the descriptor and gives a TextResponse; otherwise a FileResponse
// takes the descriptor over and streams from it.
constexpr std::string_view kMediaTarget = "ovist_recorder::api::media";

// The returned view points at a string literal, so it stays valid after the lowered extension is
// gone.
std::string_view content_type_for(const fs::path& path) {
  // Extensions are matched in any letter case: a file found on the disk may be named "ICON.JPG".
  const std::string ext = ovist_protocol::text::ascii_lowered(path.extension().string());
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".gif") return "image/gif";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".m4a") return "audio/m4a";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".json") return "application/json";
  if (ext == ".vtt") return "text/vtt";
  // Also the answer for a name with no extension.
  return "application/octet-stream";
}

// The explicit zero length tells a client on a kept-alive connection that the reply ends with its
// headers.
TextResponse empty(http::status status) {
  TextResponse res{status, 11};
  res.content_length(0);
  return res;
}

// A resolved path and an open descriptor of a regular file under the roots, or the reply.
struct Opened {
  // Nothing here closes the descriptor on destruction: whoever takes an Opened must close it or
  // hand it to a body.
  int fd = -1;
  struct stat st {};
};

// Refusals that would tell a client about the disk are kept apart only by status: a missing file
// and one outside the roots both give the same bare 404.
std::variant<Opened, TextResponse> open_served(const ServeRoots& roots, const fs::path& path) {
  char resolved[PATH_MAX];
  // realpath follows the links and removes the dot segments, so the roots are compared with the
  // place the file really is and not with the way its path was spelled.
  if (::realpath(path.c_str(), resolved) == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return empty(http::status::not_found);
    return empty(http::status::internal_server_error);
  }
  if (!roots.contains(fs::path(resolved))) return empty(http::status::not_found);
  // The resolved path has no link left: one put there meanwhile is refused, not followed.
  auto opened = ovist_runtime::files::open_footage(resolved, {.follow_link = false});
  if (!opened) {
    // An os_error of 0 means the open was refused without a system error, and it counts as not
    // found like the listed codes.
    const int err = opened.error().os_error;
    // Not a file that can be served: gone, a link put in its place, a FIFO, a device, a folder.
    if (err == 0 || err == ENOENT || err == ELOOP || err == ENOTDIR || err == EISDIR || err == ENXIO)
      return empty(http::status::not_found);
    return empty(http::status::internal_server_error);
  }
  Opened out;
  // The size and time are read from the open descriptor, so they describe the very file that will
  // be sent even if the path is replaced meanwhile.
  if (::fstat(opened->get(), &out.st) != 0) return empty(http::status::internal_server_error);
  // Ownership leaves the wrapper only after fstat succeeded; on the earlier return the wrapper
  // still closes the descriptor.
  out.fd = opened->release();
  return out;
}

// A header value as text, or none.
std::optional<std::string_view> header(const Request& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// A template because the same three headers go on both text and file responses.
template <class R>
void file_headers(R& res, std::string_view type, std::int64_t mtime) {
  res.set(http::field::content_type, type);
  res.set(http::field::accept_ranges, "bytes");
  res.set(http::field::last_modified, format_http_date(mtime));
}

Reply api_error(http::status status, ErrorCode code, std::string_view message) {
  return json_error(status, code, message);
}

}  // namespace

// Examples: "+12" gives 12, while "", "+", "-1" and "4294967296" give none. Leading zeros are
// accepted, so "007" gives 7.
std::optional<std::uint32_t> parse_segment_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value never exceeds 4294967295 before it is multiplied by
    // ten and the 64-bit arithmetic cannot wrap, however long the text is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

Reply invalid_id() { return api_error(http::status::bad_request, ErrorCode::bad_request, "invalid id"); }

namespace media {

Reply serve_file(const ServeRoots& roots, const fs::path& path, const Request& request) {
  auto opened = open_served(roots, path);
  if (auto* refusal = std::get_if<TextResponse>(&opened)) return std::move(*refusal);
  // From here the descriptor is a bare number: each return below must either call close_fd or move
  // it into the body.
  Opened file = std::get<Opened>(opened);
  const auto size = static_cast<std::uint64_t>(file.st.st_size);
  // Whole seconds only, since HTTP dates carry no fraction; the conditions below compare at that
  // precision.
  const std::int64_t mtime = static_cast<std::int64_t>(file.st.st_mtim.tv_sec);
  // The type comes from the requested path, not from the target of its links.
  const std::string_view type = content_type_for(path);
  const bool head = request.method() == http::verb::head;
  auto close_fd = [&] { ::close(file.fd); };

  // A date that does not parse is ignored, as if the header were absent. This condition comes
  // first, so a 412 wins over both a 304 and a range.
  if (auto ius = header(request, http::field::if_unmodified_since)) {
    if (auto t = parse_http_date(*ius); t && mtime > *t) {
      close_fd();
      auto res = empty(http::status::precondition_failed);
      file_headers(res, type, mtime);
      // The reply has no body, so the type that file_headers set is taken off again.
      res.erase(http::field::content_type);
      return res;
    }
  }
  if (auto ims = header(request, http::field::if_modified_since)) {
    // An equal time counts as unmodified: with both at 1000 the answer is 304, with the file at
    // 1001 it goes on to be served.
    if (auto t = parse_http_date(*ims); t && !(mtime > *t)) {
      close_fd();
      TextResponse res{http::status::not_modified, 11};
      res.set(http::field::accept_ranges, "bytes");
      res.set(http::field::last_modified, format_http_date(mtime));
      return res;
    }
  }

  // Without a Range header these defaults send the whole file with status 200.
  std::uint64_t first = 0;
  std::uint64_t length = size;
  http::status status = http::status::ok;
  if (auto range = header(request, http::field::range)) {
    // The size from fstat is what the range is resolved against, so the resulting positions refer
    // to the open file.
    auto outcome = parse_range(*range, size);
    if (!std::holds_alternative<ByteRange>(outcome)) {
      close_fd();
      TextResponse res{http::status::range_not_satisfiable, 11};
      res.set(http::field::accept_ranges, "bytes");
      res.set(http::field::last_modified, format_http_date(mtime));
      // The star form gives no range but tells the client the full size, from which it can ask
      // again.
      res.set(http::field::content_range, fmt::format("bytes */{}", size));
      if (std::holds_alternative<MultipleRanges>(outcome)) {
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "Cannot serve multipart range requests";
      }
      res.prepare_payload();
      // Clearing comes after prepare_payload, so the HEAD reply keeps the Content-Length a GET
      // would carry, 37 for the multipart message, yet sends no body.
      if (head) res.body().clear();
      return res;
    }
    const auto r = std::get<ByteRange>(outcome);
    first = r.first;
    // The last position is inclusive: first 200 and last 499 make a length of 300, sent as "bytes
    // 200-499/" followed by the full size.
    length = r.last - r.first + 1;
    status = http::status::partial_content;
  }

  if (head) {
    close_fd();
    TextResponse res{status, 11};
    file_headers(res, type, mtime);
    if (status == http::status::partial_content)
      res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", first, first + length - 1, size));
    // States the length a GET would send, though the body stays empty.
    res.content_length(length);
    return res;
  }
  FileResponse res{status, 11};
  file_headers(res, type, mtime);
  if (status == http::status::partial_content)
    res.set(http::field::content_range, fmt::format("bytes {}-{}/{}", first, first + length - 1, size));
  // The body now owns the descriptor and closes it when the response is destroyed, so close_fd
  // must not be called on this path.
  res.body() = FileRangeBody::value_type(file.fd, first, length);
  res.content_length(length);
  return res;
}

// The detail of the error goes to the log only; the client gets a fixed text.
Reply error_response(const library::LibraryError& error) {
  OVIST_LOG_ERROR(kMediaTarget, "media route failed", {"err", error.message()});
  return api_error(http::status::internal_server_error, ErrorCode::internal, "internal error");
}

Reply error_response(const ovist_runtime::files::IoError& error) {
  OVIST_LOG_ERROR(kMediaTarget, "media route failed", {"err", error.message});
  return api_error(http::status::internal_server_error, ErrorCode::internal, "internal error");
}

// The id is taken by value because the coroutine outlives the call expression; the state and the
// request are references and must stay alive until the task completes.
ovist_runtime::Task<Reply> clip_file(const ApiState& state, std::string clip_id, const Request& request) {
  auto id = ovist_protocol::ClipId::parse(clip_id);
  if (!id) co_return invalid_id();
  auto row = co_await library::clips::get_clip(state.library, *id);
  // The result has two layers: an error means the lookup failed and gives 500, an empty optional
  // means there is no such row and gives 404.
  if (!row) co_return error_response(row.error());
  if (!*row) co_return api_error(http::status::not_found, ErrorCode::not_found, "no such clip");
  const auto& clip = **row;
  // A pending clip is a 409 and not a 404, so the client can tell a file that is not finished from
  // one that does not exist.
  if (clip.clip.state.is<ovist_protocol::library::ClipPending>())
    co_return api_error(http::status::conflict, ErrorCode::conflict, "the clip is still being written");
  if (clip.clip.state.is<ovist_protocol::library::ClipReady>() && clip.file)
    co_return serve_file(*state.roots, *clip.file, request);
  // Reached for a ready clip without a path and for any state other than pending or ready.
  co_return api_error(http::status::not_found, ErrorCode::not_found, "the clip has no file");
}

// The clip's state is not consulted: a thumbnail is served as soon as the row has one, even while
// the clip is pending.
ovist_runtime::Task<Reply> thumbnail(const ApiState& state, std::string clip_id, const Request& request) {
  auto id = ovist_protocol::ClipId::parse(clip_id);
  if (!id) co_return invalid_id();
  auto row = co_await library::clips::get_clip(state.library, *id);
  if (!row) co_return error_response(row.error());
  if (!*row) co_return api_error(http::status::not_found, ErrorCode::not_found, "no such clip");
  if (!(*row)->thumbnail)
    co_return api_error(http::status::not_found, ErrorCode::not_found, "the clip has no thumbnail yet");
  co_return serve_file(*state.roots, *(*row)->thumbnail, request);
}

ovist_runtime::Task<Reply> segment(const ApiState& state, std::string session_id, std::string seq,
                                   const Request& request) {
  // The session id is judged before the number, so a request with both wrong is answered with the
  // id error.
  auto id = ovist_protocol::SessionId::parse(session_id);
  if (!id) co_return invalid_id();
  auto number = parse_segment_number(seq);
  if (!number)
    co_return api_error(http::status::bad_request, ErrorCode::bad_request, "segment number must be an integer");
  const ovist_protocol::SegmentSeq seq_number{*number};
  auto row = co_await library::sessions::get_segment(state.library, *id, seq_number);
  if (!row) co_return error_response(row.error());
  if (!*row)
    co_return api_error(http::status::not_found, ErrorCode::not_found, "no such segment, or it left the buffer");
  co_return serve_file(*state.roots, (*row)->path, request);
}

ovist_runtime::Task<Reply> game_icon(const ApiState& state, std::string game_id, const Request& request) {
  std::optional<fs::path> icon;
  if (state.installed_games) icon = state.installed_games->icon_path(game_id);
  // The error_code overload makes a failed check read as false, which leads to the 404, instead of
  // throwing.
  std::error_code ec;
  // The file is the one the state chose (a cached PNG, or a launcher's own image), so its own
  // folder is where it may be served from.
  if (icon && fs::is_regular_file(*icon, ec)) {
    const ServeRoots own({icon->parent_path()});
    co_return serve_file(own, *icon, request);
  }
  co_return api_error(http::status::not_found, ErrorCode::not_found, "no icon for that installed game");
}

ovist_runtime::Task<Reply> program_icon(const ApiState& state, std::string icon, const Request& request) {
  const auto refused = [] {
    return api_error(http::status::not_found, ErrorCode::not_found, "no icon for that program");
  };
  if (!state.audio_programs) co_return refused();
  auto exe = state.audio_programs->executable(icon);
  // The name must be known to audio_programs before it is used to build a file name below.
  if (!exe) co_return refused();
  const fs::path file = state.audio_programs->icon_folder() / (icon + ".png");
  auto programs = state.audio_programs;
  // Making the icon may block, so it runs on the blocking pool while this coroutine waits. The
  // lambda captures copies and refers to no local of the coroutine.
  auto handle = state.blocking->spawn([programs, exe = *exe, file] { return programs->ensure_icon(exe, file); });
  auto made = co_await handle.join();
  // Covers both a job that gave no result and one that reported failure; the client sees the same
  // 404 as for an unknown program.
  if (!made || !*made) co_return refused();
  co_return serve_file(*state.roots, file, request);
}

// A missing audio desk, an unknown test and a path that is not yet a regular file all end in the
// same 404.
ovist_runtime::Task<Reply> audio_test_file(const ApiState& state, std::string test_id, const Request& request) {
  auto id = ovist_protocol::AudioTestId::parse(test_id);
  if (!id) co_return invalid_id();
  std::optional<fs::path> file;
  if (state.audio_desk) file = state.audio_desk->test_file(*id);
  std::error_code ec;
  if (file && fs::is_regular_file(*file, ec)) co_return serve_file(*state.roots, *file, request);
  co_return api_error(http::status::not_found, ErrorCode::not_found, "no such audio test, or it is still recording");
}

}  // namespace media
}  // namespace ovist_recorder::api
