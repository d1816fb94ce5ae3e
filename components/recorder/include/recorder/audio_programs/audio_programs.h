// The audio program list of the audio settings: the running programs that have a window or play
// sound, deduplicated, without shell processes and the recorder's own programs, named,
// categorised, given an icon id and sorted; and the icon registry the program-icon route reads.
// The raw list comes from the capture platform's process and audio-session queries.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/platform/audio_programs.h"
#include "protocol/api/command_error.h"
#include "protocol/api/response_body.h"
#include "protocol/status/audio_program.h"
#include "runtime/blocking.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"

namespace ovist_recorder::audio_programs {

using ovist_capture::platform::RunningProgram;
using ovist_protocol::status::AudioProgram;

// Icon id → executable path.
using IconMap = std::vector<std::pair<std::string, std::filesystem::path>>;

struct Listing {
  std::vector<AudioProgram> programs;
  IconMap icons;
};

// Pure. Executables are compared by name without a trailing ".exe", ignoring ASCII case; there
// are no version resources here, so names are file stems and no system folder is filtered.
Listing list(std::span<const RunningProgram> running);

// The SHA-256 of the path as its file system compares it (`installed::matching::path_key`: a Windows path
// lower-cased, a path of this machine as it stands) as 64 lower-case hexadecimal characters.
std::string icon_id(std::string_view path);

// The first usable version string (product name, then file description: trimmed, not empty,
// not a generic engine name), else the file stem of `file`.
std::string display_name(std::optional<std::string> product, std::optional<std::string> description,
                         std::string_view file);

// Icon id → executable of every program listed since start; entries stay, so an icon link
// outlives its program. Any thread.
class IconRegistry {
 public:
  void add(const IconMap& icons);
  std::optional<std::filesystem::path> executable(std::string_view id) const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::filesystem::path, std::less<>> icons_;  // m_
};

// Where the raw list comes from: the desktop's, or a test's. Blocking.
using ProgramLister = std::function<std::vector<RunningProgram>()>;

using ListReply = std::expected<ovist_protocol::api::ResponseBody, ovist_protocol::api::CommandError>;

// The answer of `listAudioPrograms`: lists on the blocking pool, adds the icons to the registry
// and replies `audioPrograms`; internal "listing the running programs failed: {}" when the
// listing could not complete.
ovist_runtime::Task<ListReply> answer_list(ovist_runtime::BlockingPool& pool, std::shared_ptr<IconRegistry> registry,
                                           ProgramLister lister = ovist_capture::platform::list_audio_programs);

}  // namespace ovist_recorder::audio_programs
