// A session level's assembled strip index: the cache when the level has been read, else one
// read of the strip records on the blocking pool, merged into the cache.
#include "engine/derivatives/paths.h"
#include "recorder/derivatives/folders.h"
#include "recorder/derivatives/strip_cache.h"
#include "runtime/log.h"

namespace ovist_recorder::derivatives {
namespace {

constexpr std::string_view kTarget = "ovist_recorder::derivatives";

// Gives the entry back when the read ends some other way than through finish_load (the task
// is cancelled, or the read fails).
struct LoadGuard {
  StripCache& cache;
  const SessionId& session;
  FilmstripLevel level;
  bool done = false;
  ~LoadGuard() {
    if (!done) cache.abandon_load(session, level);
  }
};

}  // namespace

ovist_runtime::Task<library::LibraryResult<std::optional<FilmstripIndex>>> strip_index(DerivativeStore store,
                                                                                       SessionId session,
                                                                                       FilmstripLevel level) {
  using Result = library::LibraryResult<std::optional<FilmstripIndex>>;
  if (auto found = store.strips->lookup(session, level)) co_return Result(std::move(found->index));

  DerivativeOwner owner{DerivativeOwner::Session{session}};
  auto folder = co_await folder_for(store.library, std::move(owner));
  if (!folder) co_return Result(std::unexpected(std::move(folder.error())));
  if (!*folder) co_return Result(std::nullopt);

  store.strips->begin_load(session, level);
  LoadGuard guard{*store.strips, session, level};
  auto handle = store.blocking->spawn(
      [dir = **folder, level] { return ovist_engine::derivatives::paths::read_index(dir, level); });
  auto joined = co_await handle.join();
  if (!joined) co_return Result(std::unexpected(library::LibraryError::task(joined.error().message())));
  if (!*joined) {
    OVIST_LOG_WARN(kTarget, "cannot read filmstrip manifests", {"session_id", session.to_string()},
                   {"err", joined->error().display()});
    co_return Result(std::nullopt);
  }
  guard.done = true;
  auto found = store.strips->finish_load(session, level, std::move(**joined));
  co_return Result(std::move(found.index));
}

}  // namespace ovist_recorder::derivatives
