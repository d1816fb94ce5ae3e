// The error of one media job, which the job runner turns into a failed job's text, with the
// conversions from the engine's cut, transcode and derivative errors; and the runner's two
// small file steps.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "engine/derivatives/errors.h"
#include "runtime/files/file_ops.h"

namespace ovist_engine::media {

struct JobError {
  struct Unsupported {
    std::string kind;  // "highlight detection", "replication", ...
  };
  struct SessionNotFound {
    SessionId session;
  };
  struct Availability {
    index::Availability availability;
  };
  struct Cut {
    cut::CutError error;
  };
  struct Transcode {
    transcode::EngineError error;
  };
  struct Derivative {
    derivatives::DerivativeError error;
  };
  struct Io {
    std::filesystem::path path;
    OsError source;
  };
  struct Cancelled {};
  std::variant<Unsupported, SessionNotFound, Availability, Cut, Transcode, Derivative, Io, Cancelled> value;

  static JobError from_engine(transcode::EngineError e);
  static JobError from_cut(cut::CutError e);
  static JobError from_io(IoFailure e) { return JobError{Io{std::move(e.path), std::move(e.source)}}; }

  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

}  // namespace ovist_engine::media

namespace ovist_engine::derivatives {
media::JobError job_error(DerivativeError e);
}  // namespace ovist_engine::derivatives

namespace ovist_engine::media {

// Creates the folder of `output` with every missing ancestor, through `ops` (the real calls when
// none), each new folder's name synced into its parent, so that an output whose own name is on the
// disk cannot lose its folder to a power cut; `Io` names the folder.
std::expected<void, JobError> prepare_output(const std::filesystem::path& output,
                                             ovist_runtime::files::FileOps* ops = nullptr);
// Removes each file through `ops` (the real calls when none), going on past failures.
void remove_temp_files(const std::vector<std::filesystem::path>& paths, ovist_runtime::files::FileOps* ops = nullptr);

}  // namespace ovist_engine::media
