// The job error: texts, causes, diagnostic forms, the conversions into it, and the runner's
// output-folder and temporary-file steps.
#include "engine/media/job_error.h"

#include <system_error>
#include <vector>

#include "../debug_form.h"
#include "runtime/files/safe_write.h"
#include "../error_causes.h"
#include "../overload.h"
#include "runtime/files/footage_modes.h"

namespace ovist_engine::media {

// A cancel can arrive in two shapes, as the engine's own Cancelled or as a Cut that wraps
// cut::Cancelled, and both become the plain job Cancelled. A cut's Coverage is not unpacked here
// and stays inside Transcode. The tests only look at `e`, so it is still whole when it is moved.
JobError JobError::from_engine(transcode::EngineError e) {
  if (e.is<transcode::Cancelled>()) return JobError{Cancelled{}};
  if (const auto* c = std::get_if<transcode::Cut>(&e.value); c && c->error.is<cut::Cancelled>()) {
    return JobError{Cancelled{}};
  }
  return JobError{Transcode{std::move(e)}};
}

// Coverage surfaces as Availability, so the job error shows the availability text instead of "cut
// failed". Moving out of `c` guts `e`, which is fine because that branch returns at once.
JobError JobError::from_cut(cut::CutError e) {
  if (auto* c = std::get_if<cut::Coverage>(&e.value)) return JobError{Availability{std::move(c->availability)}};
  if (e.is<cut::Cancelled>()) return JobError{Cancelled{}};
  return JobError{Cut{std::move(e)}};
}

// Gives the outermost message alone; what lies beneath Cut, Transcode, Derivative and Io comes
// from causes().
std::string JobError::display() const {
  return std::visit(
      Overload{
          [](const Unsupported& e) { return fmt::format("{} jobs are not supported here", e.kind); },
          [](const SessionNotFound& e) {
            return fmt::format("session {} is not available here", e.session.to_string());
          },
          [](const Availability& e) { return e.availability.display(); },
          [](const Cut&) { return std::string("cut failed"); },
          [](const Transcode&) { return std::string("transcode failed"); },
          [](const Derivative&) { return std::string("derivative failed"); },
          [](const Io& e) { return fmt::format("i/o on {}", e.path.string()); },
          [](const Cancelled&) { return std::string("cancelled"); },
      },
      value);
}

// The `const auto&` arm catches kinds without a cause, so a new kind added to the variant lands
// there silently, while display() and debug() stop compiling until they get an arm for it.
std::vector<std::string> JobError::causes() const {
  return std::visit(Overload{
                        [](const Cut& e) { return with(e.error); },
                        [](const Transcode& e) { return with(e.error); },
                        [](const Derivative& e) { return with(e.error); },
                        [](const Io& e) { return std::vector<std::string>{e.source.message}; },
                        [](const auto&) { return std::vector<std::string>{}; },
                    },
                    value);
}

std::string JobError::debug() const {
  return std::visit(
      Overload{
          [](const Unsupported& e) { return fmt::format("Unsupported({})", debug::quote_text(e.kind)); },
          [](const SessionNotFound& e) { return fmt::format("SessionNotFound({})", debug::session(e.session)); },
          [](const Availability& e) { return fmt::format("Availability({})", e.availability.debug()); },
          [](const Cut& e) { return fmt::format("Cut({})", e.error.debug()); },
          [](const Transcode& e) { return fmt::format("Transcode({})", e.error.debug()); },
          [](const Derivative& e) { return fmt::format("Derivative({})", e.error.debug()); },
          [](const Io& e) {
            return fmt::format("Io {{ path: {}, source: {} }}", debug::path(e.path), debug::os(e.source));
          },
          [](const Cancelled&) { return std::string("Cancelled"); },
      },
      value);
}

std::expected<void, JobError> prepare_output(const std::filesystem::path& output, ovist_runtime::files::FileOps* ops) {
  const auto folder = output.parent_path();
  // A bare file name such as "clip.mp4" has no parent part, so there is nothing to create.
  if (folder.empty()) return {};
  ovist_runtime::files::PosixFileOps posix;
  auto& files = ops ? *ops : posix;
  // The folders not there yet, innermost first.
  std::vector<std::filesystem::path> missing;
  // Walks up from the output's folder to the first one that exists. For "a/b/c/x.mp4" with only
  // "a" present, `missing` becomes a/b/c, a/b.
  for (auto at = folder; !at.empty() && !files.folder_status(at); at = at.parent_path()) {
    missing.push_back(at);
    // The root is its own parent, so without this stop the walk would never end there.
    if (at == at.parent_path()) break;
  }
  // Goes in reverse, outermost first, because a folder can be created only inside one that exists.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto made = files.create_directory(*it, ovist_runtime::files::kFootageFolderMode);
    // Someone else may have created the folder since the walk looked; that counts as success, and
    // its parent is not synced here.
    if (!made && made.error().kind == ovist_runtime::files::IoError::Kind::already_exists) continue;
    if (!made) return std::unexpected(JobError{JobError::Io{*it, made.error()}});
    // A relative folder of one part, such as "out", has an empty parent path; its entry lives in
    // the current directory, so "." is synced.
    const auto parent = it->parent_path().empty() ? std::filesystem::path(".") : it->parent_path();
    // The new folder's entry is stored in its parent, hence the sync of the parent. A failure
    // still names the new folder in the error.
    if (auto synced = files.sync_directory(parent); !synced)
      return std::unexpected(JobError{JobError::Io{*it, synced.error()}});
  }
  return {};
}

// Best effort: a failed removal is dropped and the remaining paths are still tried, so callers get
// no sign of what was left behind.
void remove_temp_files(const std::vector<std::filesystem::path>& paths, ovist_runtime::files::FileOps* ops) {
  ovist_runtime::files::PosixFileOps posix;
  auto& files = ops ? *ops : posix;
  for (const auto& p : paths) (void)files.remove(p);
}

}  // namespace ovist_engine::media

namespace ovist_engine::derivatives {

// Applies the same rule as from_engine: a cancel at any of the levels checked here ends as the
// job's Cancelled, and the rest is kept whole as Derivative.
media::JobError job_error(DerivativeError e) {
  if (std::holds_alternative<DerivativeError::Cancelled>(e.value)) return media::JobError{media::JobError::Cancelled{}};
  // A cancel noticed inside a decode is still only a cancel.
  if (const auto* d = std::get_if<DerivativeError::Decode>(&e.value)) {
    // from_engine takes its argument by value and `d` is const, so it works on a copy and `e`
    // stays intact for the move below.
    if (media::JobError::from_engine(d->error).is<media::JobError::Cancelled>()) {
      return media::JobError{media::JobError::Cancelled{}};
    }
  }
  return media::JobError{media::JobError::Derivative{std::move(e)}};
}

}  // namespace ovist_engine::derivatives
