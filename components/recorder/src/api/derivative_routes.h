// The derivative routes: filmstrip and storyboard images and indexes, peaks files and the
// session poster. A session's index.json and index.vtt are assembled from its strip records;
// everything else is a file in the owner's derivative folder, served like media.
#pragma once

#include <string>

#include "media.h"
#include "protocol/jobs/derivative_owner.h"
#include "protocol/jobs/filmstrip_spec.h"

namespace ovist_recorder::api::derivatives {

using ovist_protocol::jobs::DerivativeOwner;
using ovist_protocol::jobs::FilmstripLevel;

// The `{file}` shapes each route family accepts (byte for byte).
bool is_clip_level_name(std::string_view name);
bool is_session_strip_name(std::string_view name);
bool is_peaks_name(std::string_view name);

ovist_runtime::Task<Reply> session_level_file(const ApiState& state, FilmstripLevel level, std::string session_id,
                                              std::string file, const Request& request);
ovist_runtime::Task<Reply> clip_level_file(const ApiState& state, FilmstripLevel level, std::string clip_id,
                                           std::string file, const Request& request);
ovist_runtime::Task<Reply> session_peaks(const ApiState& state, std::string session_id, std::string file,
                                         const Request& request);
ovist_runtime::Task<Reply> clip_peaks(const ApiState& state, std::string clip_id, std::string file,
                                      const Request& request);
ovist_runtime::Task<Reply> session_poster(const ApiState& state, std::string session_id, const Request& request);

}  // namespace ovist_recorder::api::derivatives
