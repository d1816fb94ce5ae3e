// The files of exports that were given up, removed by the recorder that made them.
#include "orchestrator/clips/export_leftovers.h"

#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "recorder/fs/entry_status.h"
#include "recorder/library/jobs.h"
#include "runtime/log.h"
#include "orchestrator/clips/exports_folders.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/clips/start_looks.h"
#include "orchestrator/removals/remove_file.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace sfs = std::filesystem;
namespace jobs = ovist_protocol::jobs;

// The files in `folder` that belong to the output `stem`: the backend adds its extension, and
// its part file another one. Blocking.
// Whether a regular file, not a link, stands at `path`, looked at through the seam. Blocking.
bool regular_export_file(ovist_runtime::files::FileOps& files, const sfs::path& path) {
  // A failed look counts as no regular file, so a path that can't be examined is kept, not
  // removed.
  auto there = ::ovist_recorder::fs::entry_status(files, path);
  return there && there->type == ovist_runtime::files::FileStatus::Type::regular;
}

std::vector<sfs::path> files_of(ovist_runtime::files::FileOps& files, const sfs::path& folder, const std::string& stem) {
  std::vector<sfs::path> out;
  std::error_code ec;
  // The dot ends the stem: for "session-J", "session-J.mp4" and "session-J.mp4.part" match, but
  // "session-J2.mp4" and a bare "session-J" don't.
  const auto prefix = stem + ".";
  // A listing that fails midway ends it with what was read (the range-for would throw).
  for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    if (regular_export_file(files, entry.path())) out.push_back(entry.path());
  }
  return out;
}

}  // namespace

std::optional<ovist_protocol::JobId> export_job_named_by(std::string_view stem) {
  const auto job = [](std::string_view text) -> std::optional<ovist_protocol::JobId> {
    auto id = ovist_protocol::JobId::parse(text);
    if (!id) return std::nullopt;
    return *id;
  };
  // A matching prefix settles the answer: if the rest isn't a job id, the name isn't tried as a
  // clip export.
  for (std::string_view prefix : {"sequence-", "session-"})
    if (stem.starts_with(prefix)) return job(stem.substr(prefix.size()));
  // The clip id is split off by its length, measured on a fresh id, so dashes inside an id can't
  // mislead the split. With ids of 36 characters, the dash must stand at index 36 and the stem
  // must have at least 38.
  const auto clip_length = ovist_protocol::ClipId::generate().to_string().size();
  if (stem.size() <= clip_length + 1 || stem[clip_length] != '-') return std::nullopt;
  if (!ovist_protocol::ClipId::parse(stem.substr(0, clip_length))) return std::nullopt;
  return job(stem.substr(clip_length + 1));
}

// Compares the full name, not just the job id: a file that pairs this job with another clip is not
// its output. The texts must stay equal to those built in `export_creation.cc`.
bool names_export(const jobs::Job& job, std::string_view stem) {
  const auto id = job.id.to_string();
  if (const auto* e = job.spec.get<jobs::JobSpecKinds::Export>()) return stem == e->clip_id.to_string() + "-" + id;
  if (job.spec.is<jobs::JobSpecKinds::ExportSequence>()) return stem == "sequence-" + id;
  if (job.spec.is<jobs::JobSpecKinds::SaveSession>()) return stem == "session-" + id;
  return false;
}

namespace {

// Whether `job`'s output is named `stem` and nobody wants it any more.
bool given_up(const jobs::Job& job, std::string_view stem) {
  // Any other state keeps the file, above all a finished job, whose file is the export the user
  // asked for.
  if (!job.state.is<jobs::JobStateKinds::Cancelled>() && !job.state.is<jobs::JobStateKinds::Failed>()) return false;
  return names_export(job, stem);
}

}  // namespace

void give_up_export(ClipJobState& clip_jobs, const ClipJobEntry& entry) {
  if (!entry.output) return;
  // Only watches the entry's `leases` and doesn't keep them alive: `work.expired()` turns true
  // once their last holder has let go.
  clip_jobs.given_up_exports.push_back(GivenUpExport{*entry.output, entry.leases});
}

ovist_runtime::Task<void> remove_given_up_exports(OrchestratorServices& services, ClipJobState& clip_jobs,
                                                  TransferState& transfer_state) {
  std::vector<GivenUpExport> ended, waiting;
  // The list is split and written back before the first await. An export given up while this
  // coroutine is suspended joins the new list and isn't lost, and an overlapping call can't take
  // the same ended ones.
  for (auto& e : clip_jobs.given_up_exports) (e.work.expired() ? ended : waiting).push_back(std::move(e));
  clip_jobs.given_up_exports = std::move(waiting);
  for (const auto& e : ended) {
    // Named before the await: GCC 12 miscompiles a lambda built inside its operand.
    auto look = [files = services.files, folder = e.output.parent_path(), stem = e.output.filename().string()] {
      return files_of(*files, folder, stem);
    };
    auto files = co_await look_on_pool(services, std::move(look));
    // An ended export is looked up once. If its work left no file, the loop does nothing and the
    // export is forgotten.
    for (auto& file : files) {
      OVIST_LOG_INFO(kTarget, "removing the file of a cancelled export", {"path", file.string()});
      co_await removals::remove_file(services, transfer_state, std::move(file));
    }
  }
}

// Works in two steps: the blocking listing only collects files whose name holds a job id, then the
// library decides for each one whether that job was given up.
ovist_runtime::Task<void> clear_given_up_exports(Orchestrator& state) {
  auto look = [files = state.files, folders = exports_folders(state)] {
    std::vector<std::pair<sfs::path, ovist_protocol::JobId>> out;
    for (const auto& folder : folders) {
      std::error_code ec;
      for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        const auto name = entry.path().filename().string();
        // Cut at the first dot, so "sequence-J.mp4.part" also yields "sequence-J". A ".download-J"
        // folder yields an empty stem and is passed over.
        const auto dot = name.find('.');
        if (dot == std::string::npos) continue;
        auto job = export_job_named_by(std::string_view(name).substr(0, dot));
        if (job && regular_export_file(*files, entry.path())) out.emplace_back(entry.path(), *job);
      }
    }
    return out;
  };
  auto candidates = co_await look_on_pool(state, std::move(look));
  for (auto& [file, id] : candidates) {
    // Asked again for each file, since the awaits in this loop give other work a chance to run in
    // between.
    if (state.jobs.contains(id)) continue;
    auto stored = co_await library::jobs::get_job(state.library, id);
    const auto name = file.filename().string();
    // A library error keeps the file just as an unknown job does: only a job that was read and
    // found given up lets it go.
    if (!stored || !*stored || !given_up(**stored, std::string_view(name).substr(0, name.find('.')))) continue;
    OVIST_LOG_INFO(kTarget, "removing the file of a cancelled or failed export", {"path", file.string()});
    co_await removals::remove_file(state, state, std::move(file));
  }
}

}  // namespace ovist_recorder::orchestrator::clips
