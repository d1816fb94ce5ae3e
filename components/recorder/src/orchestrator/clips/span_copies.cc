// The start-up removal of the passing span copies media jobs leave when a crash or power cut ends them: the folders are
// listed on the blocking pool, each name is proved against the library on the orchestrator's task, and what is proved
// goes through the file seam.
#include "orchestrator/clips/span_copies.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/derivatives/folders.h"
#include "recorder/fs/entry_status.h"
#include "recorder/fs/path_compare.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/clips/export_leftovers.h"
#include "orchestrator/clips/exports_folders.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/clips/start_looks.h"
#include "orchestrator/removals/remove_file.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace sfs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
using ovist_protocol::ClipId;
using ovist_protocol::JobId;
using ovist_protocol::SessionId;

// "." + the source's file name + this: the copy a picture job decodes instead of its source.
constexpr std::string_view kFramesSuffix = ".frames.mp4";
// The output's name + this: a thumbnail's copy ("{clip}-{job}.jpg.src.mp4"); an export's range copies put the range's
// number before it ("{stem}.{extension}.{n}.src.mp4", "{stem}.gif.src.mp4.{n}.src.mp4" of a GIF's intermediate).
constexpr std::string_view kSpanSuffix = ".src.mp4";
constexpr std::string_view kThumbnailExtension = ".jpg";

enum class SpanKind {
  // thumbnails/{clip}-{job}.jpg.src.mp4, of the thumbnail job `job` of `clip`.
  thumbnail,
  // thumbnails/.{clip's file name}.frames.mp4, of a picked thumbnail of `clip`.
  picked_frame,
  // derivatives/clips/{clip}/.{clip's file name}.frames.mp4, of the clip's filmstrip.
  clip_frames,
  // derivatives/sessions/{session}/.{segment file}.frames.mp4, of a segment's strip or poster.
  segment_frames,
  // exports/{stem}.{extension}.{n}.src.mp4, of the export `job` named by `stem`.
  export_range,
};

struct SpanCandidate {
  sfs::path file;
  SpanKind kind = SpanKind::thumbnail;
  // The source's file name, for the frames copies.
  std::string source;
  std::string stem;
  std::optional<ClipId> clip;
  std::optional<SessionId> session;
  std::optional<JobId> job;
};

std::size_t span_id_length() { return ClipId::generate().to_string().size(); }

bool span_all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool span_alphanumeric(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The source's file name in ".{source}.frames.mp4".
std::optional<std::string> span_frames_source(std::string_view name) {
  if (name.size() <= 1 + kFramesSuffix.size() || name.front() != '.' || !name.ends_with(kFramesSuffix))
    return std::nullopt;
  return std::string(name.substr(1, name.size() - 1 - kFramesSuffix.size()));
}

// A segment's file name as a job reads it: "{seq:08}.mp4", or the copy of a live segment it reads instead,
// ".segment-{seq:08}.mp4".
bool span_segment_file_name(std::string_view name) {
  if (name.starts_with(".segment-")) name.remove_prefix(9);
  return name.size() == 12 && name.ends_with(".mp4") && span_all_digits(name.substr(0, 8));
}

// Each entry of `folder`, a folder through the seam, by its path and name. Blocking.
template <class F>
void span_each_entry(ovist_runtime::files::FileOps& files, const sfs::path& folder, F f) {
  if (!::ovist_recorder::fs::is_folder(files, folder)) return;
  std::error_code ec;
  for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    f(it->path(), it->path().filename().string());
}

// Whether a regular file, not a link, stands at `path`, looked at through the seam. Blocking.
bool span_regular_file(ovist_runtime::files::FileOps& files, const sfs::path& path) {
  auto there = ::ovist_recorder::fs::entry_status(files, path);
  return there && there->type == ovist_runtime::files::FileStatus::Type::regular;
}

// The folders of `parent` named by an id, that are folders through the seam. Blocking.
template <class Id, class F>
void span_each_id_folder(ovist_runtime::files::FileOps& files, const sfs::path& parent, F f) {
  if (!::ovist_recorder::fs::is_folder(files, parent)) return;
  std::error_code ec;
  for (sfs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    auto id = Id::parse(it->path().filename().string());
    if (id && ::ovist_recorder::fs::is_folder(files, it->path())) f(it->path(), Id{*id});
  }
}

// The files below `roots` named as a passing copy is. Blocking.
std::vector<SpanCandidate> span_candidates(ovist_runtime::files::FileOps& files, const std::set<sfs::path>& roots) {
  std::vector<SpanCandidate> found;
  const auto n = span_id_length();
  for (const auto& root : roots) {
    span_each_entry(files, root / "thumbnails", [&](const sfs::path& file, const std::string& name) {
      if (auto source = span_frames_source(name)) {
        if (auto clip = ClipId::parse(std::string_view(*source).substr(0, std::min(n, source->size()))))
          found.push_back(SpanCandidate{file, SpanKind::picked_frame, *source, {}, ClipId{*clip}, {}, {}});
        return;
      }
      const auto tail = std::string(kThumbnailExtension) + std::string(kSpanSuffix);
      if (name.size() != 2 * n + 1 + tail.size() || !name.ends_with(tail) || name[n] != '-') return;
      auto clip = ClipId::parse(std::string_view(name).substr(0, n));
      auto job = JobId::parse(std::string_view(name).substr(n + 1, n));
      if (clip && job)
        found.push_back(SpanCandidate{file, SpanKind::thumbnail, {}, {}, ClipId{*clip}, {}, JobId{*job}});
    });
    span_each_id_folder<ClipId>(
        files, root / "derivatives" / "clips", [&](const sfs::path& folder, const ClipId& clip) {
          span_each_entry(files, folder, [&](const sfs::path& file, const std::string& name) {
            if (auto source = span_frames_source(name))
              found.push_back(SpanCandidate{file, SpanKind::clip_frames, *source, {}, clip, {}, {}});
          });
        });
    span_each_id_folder<SessionId>(
        files, root / "derivatives" / "sessions", [&](const sfs::path& folder, const SessionId& id) {
          span_each_entry(files, folder, [&](const sfs::path& file, const std::string& name) {
            if (auto source = span_frames_source(name); source && span_segment_file_name(*source))
              found.push_back(SpanCandidate{file, SpanKind::segment_frames, *source, {}, {}, id, {}});
          });
        });
    span_each_entry(files, root / "exports", [&](const sfs::path& file, const std::string& name) {
      if (!name.ends_with(kSpanSuffix)) return;
      // "{stem}.{extension}.{n}" before the suffix, or "{stem}.{extension}.src.mp4.{n}": the ranges of a GIF's
      // intermediate, which is itself an export to the output's name with the suffix.
      std::string_view rest = std::string_view(name).substr(0, name.size() - kSpanSuffix.size());
      const auto last = rest.rfind('.');
      if (last == std::string_view::npos || !span_all_digits(rest.substr(last + 1))) return;
      rest = rest.substr(0, last);
      if (rest.ends_with(kSpanSuffix)) rest.remove_suffix(kSpanSuffix.size());
      const auto first = rest.find('.');
      if (first == std::string_view::npos || !span_alphanumeric(rest.substr(first + 1))) return;
      const auto stem = rest.substr(0, first);
      if (auto job = export_job_named_by(stem))
        found.push_back(SpanCandidate{file, SpanKind::export_range, {}, std::string(stem), {}, {}, *job});
    });
  }
  // Only what the name proves is looked at, each once.
  std::vector<SpanCandidate> out;
  for (auto& c : found)
    if (span_regular_file(files, c.file)) out.push_back(std::move(c));
  return out;
}

// Whether the clip of this library whose copy it names holds the file the copy was made of, in the clip's own
// derivative folder for a filmstrip's.
ovist_runtime::Task<bool> span_clip_proves(Orchestrator& state, const SpanCandidate& c) {
  auto row = co_await library::clips::get_clip(state.library, *c.clip);
  if (!row || !*row || !(*row)->file || (*row)->file->filename().string() != c.source) co_return false;
  if (c.kind == SpanKind::picked_frame) co_return true;
  const auto folder = derivatives::clip_folder_of_file(*(*row)->file, *c.clip);
  co_return folder&& ::ovist_recorder::fs::path_eq(*folder, c.file.parent_path());
}

// Whether the stored job the copy names is this recorder's job that makes such a copy there, and not running.
ovist_runtime::Task<bool> span_job_proves(Orchestrator& state, const SpanCandidate& c) {
  if (state.jobs.contains(*c.job)) co_return false;
  auto stored = co_await library::jobs::get_job(state.library, *c.job);
  if (!stored || !*stored) co_return false;
  const auto& job = **stored;
  if (job.state.is<jobs::JobStateKinds::Queued>() || job.state.is<jobs::JobStateKinds::Running>()) co_return false;
  if (c.kind == SpanKind::export_range) co_return names_export(job, c.stem);
  const auto* thumbnail = job.spec.get<jobs::JobSpecKinds::Thumbnail>();
  co_return thumbnail && thumbnail->clip_id == *c.clip;
}

// Whether the session of this library the copy's folder names has that folder as its own.
ovist_runtime::Task<bool> span_session_proves(Orchestrator& state, const SpanCandidate& c) {
  auto dir = co_await library::sessions::session_dir(state.library, *c.session);
  if (!dir || !*dir) co_return false;
  const auto folder = derivatives::session_folder_of_dir(**dir, *c.session);
  co_return folder&& ::ovist_recorder::fs::path_eq(*folder, c.file.parent_path());
}

ovist_runtime::Task<bool> span_proved(Orchestrator& state, const SpanCandidate& c) {
  bool ours = false;
  switch (c.kind) {
    case SpanKind::picked_frame:
    case SpanKind::clip_frames:
      ours = co_await span_clip_proves(state, c);
      break;
    case SpanKind::thumbnail:
    case SpanKind::export_range:
      ours = co_await span_job_proves(state, c);
      break;
    case SpanKind::segment_frames:
      ours = co_await span_session_proves(state, c);
      break;
  }
  if (!ours) co_return false;
  auto named = co_await library::clips::names_file(state.library, c.file);
  co_return named && !*named;
}

}  // namespace

ovist_runtime::Task<void> clear_span_copies(Orchestrator& state) {
  auto look = [files = state.files, roots = footage_roots(state)] { return span_candidates(*files, roots); };
  auto found = co_await look_on_pool(state, std::move(look));
  for (auto& c : found) {
    const bool ours = co_await span_proved(state, c);
    if (!ours) continue;
    OVIST_LOG_INFO(kTarget, "removing the passing copy an interrupted media job left", {"path", c.file.string()});
    co_await removals::remove_file(state, state, std::move(c.file));
  }
}

}  // namespace ovist_recorder::orchestrator::clips
