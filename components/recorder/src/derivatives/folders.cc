// Derivative folders of sessions and clips, found from the library's records.
#include "recorder/derivatives/folders.h"

#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"

namespace ovist_recorder::derivatives {
namespace {

namespace fs = std::filesystem;

// The parent of the parent, when the path has both.
std::optional<fs::path> grandparent(const fs::path& p) {
  // Climbs two levels by text alone, without touching the disk: "/lib/sessions/abc" gives "/lib".
  // An empty path or a bare root stops here, and "/abc" stops at the next check because its parent
  // is only the root. The path must not end in a separator, since that would count as a level of
  // its own.
  if (!p.has_relative_path()) return std::nullopt;
  fs::path up = p.parent_path();
  if (up.empty() || !up.has_relative_path()) return std::nullopt;
  fs::path root = up.parent_path();
  // A relative path of two parts, such as "sessions/abc", ends here: its grandparent is empty, and
  // joining onto that would yield a folder relative to the working directory.
  if (root.empty()) return std::nullopt;
  return root;
}

}  // namespace

fs::path session_folder(const fs::path& library_root, const SessionId& session) {
  return library_root / "derivatives" / "sessions" / session.to_string();
}

fs::path clip_folder(const fs::path& library_root, const ClipId& clip) {
  return library_root / "derivatives" / "clips" / clip.to_string();
}

// Relies on the session directory lying exactly two levels below the library root. The last part
// of the result comes from the id, not from the directory's own name.
std::optional<fs::path> session_folder_of_dir(const fs::path& session_dir, const SessionId& session) {
  auto root = grandparent(session_dir);
  if (!root) return std::nullopt;
  return session_folder(*root, session);
}

std::optional<fs::path> clip_folder_of_file(const fs::path& clip_file, const ClipId& clip) {
  auto root = grandparent(clip_file);
  if (!root) return std::nullopt;
  return clip_folder(*root, clip);
}

// An error means the library lookup failed; an empty value means the owner has no known place on
// disk, or one too shallow to have a grandparent. Callers need to tell the two apart.
ovist_runtime::Task<library::LibraryResult<std::optional<fs::path>>> folder_for(library::Library lib,
                                                                                 DerivativeOwner owner) {
  using Result = library::LibraryResult<std::optional<fs::path>>;
  if (const auto* s = owner.get<DerivativeOwner::Session>()) {
    auto dir = co_await library::sessions::session_dir(lib, s->session_id);
    if (!dir) co_return Result(std::unexpected(std::move(dir.error())));
    if (!*dir) co_return Result(std::nullopt);
    co_return Result(session_folder_of_dir(**dir, s->session_id));
  }
  // Whatever is not a session is taken to be a clip, and the pointer is dereferenced unchecked, so
  // a new kind of owner needs its own branch above.
  const auto& c = *owner.get<DerivativeOwner::Clip>();
  auto row = co_await library::clips::get_clip(lib, c.clip_id);
  if (!row) co_return Result(std::unexpected(std::move(row.error())));
  // A clip without a row and a row without a file both give an empty value rather than an error.
  if (!*row || !(*row)->file) co_return Result(std::nullopt);
  co_return Result(clip_folder_of_file(*(*row)->file, c.clip_id));
}

}  // namespace ovist_recorder::derivatives
