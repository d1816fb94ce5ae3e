// The media runtime manifest: the plug-ins of Debian's GStreamer 1.22 packages that the capture
// and media pipelines use on Linux.
#include "recorder/media/manifest.h"

#include <cstdio>
#include <cstdlib>

namespace ovist_recorder::media::manifest {
namespace {

// Only the keys under "plugins" are read by the code below, and they must be the plug-in names
// that the registry lookup is asked for. The descriptions are for people. Entries under
// "gplPlugins" and "helpers" are not part of the required list, so a missing x265 is not reported
// by missing_plugins.
constexpr std::string_view kManifest = R"json({
  "plugins": {
    "coreelements": "queue, tee, capsfilter, filesrc, filesink, fakesink",
    "app": "appsrc (per-app audio, sound cues), appsink (vision frames, decode, thumbnails, GIF frames for our giflib writer)",
    "typefindfunctions": "decodebin's type detection",
    "playback": "decodebin (exports, thumbnails)",
    "ximagesrc": "ximagesrc (screen and window capture on X11; gstreamer1.0-plugins-good)",
    "pipewire": "pipewiresrc (screen and window capture on Wayland, through the screen cast portal); gstreamer1.0-pipewire",
    "pulseaudio": "pulsesrc (microphone, device and program audio), pulsesink (sound cues); gstreamer1.0-pulseaudio",
    "x264": "x264enc, the software H.264 encoder; gstreamer1.0-plugins-ugly",
    "openh264": "openh264enc, the H.264 fallback, openh264dec; gstreamer1.0-plugins-bad",
    "libav": "avenc_aac, avdec_aac, avdec_h264, avdec_h265; gstreamer1.0-libav",
    "audioconvert": "audioconvert",
    "audioresample": "audioresample",
    "audiomixer": "audiomixer",
    "audiotestsrc": "audiotestsrc (silent bed under the audio mix)",
    "volume": "volume",
    "level": "level (live audio meters in Settings › Audio)",
    "audioparsers": "aacparse",
    "isomp4": "mp4mux, qtdemux",
    "multifile": "splitmuxsink (segments)",
    "videorate": "videorate (constant frame rate while the screen is still)",
    "videoconvertscale": "videoconvertscale",
    "videoparsersbad": "h264parse, h265parse, av1parse",
    "videocrop": "videocrop (vertical exports)",
    "videotestsrc": "videotestsrc (encoder probes)",
    "jpeg": "jpegenc (thumbnails)"
  },
  "gplPlugins": {
    "x265": "x265enc: GPL-2.0-or-later; gstreamer1.0-plugins-bad"
  },
  "helpers": [
    "lib/x86_64-linux-gnu/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner"
  ]
}
)json";

std::vector<std::string> read_required_plugins() {
  auto manifest = json::from_json<Manifest>(kManifest);
  // The text is part of the build: one that does not read is a defect, never a partial list.
  if (!manifest) {
    std::fprintf(stderr, "gstreamer-runtime.json is embedded at build time and must read: %s\n",
                 manifest.error().display().c_str());
    std::abort();
  }
  std::vector<std::string> names;
  names.reserve(manifest->plugins.size());
  // Takes the key and leaves the description. The order of the names is whatever order the parsed
  // map yields.
  for (auto& [name, description] : manifest->plugins) names.push_back(name);
  return names;
}

}  // namespace

// The view points at a constant of the program, so it stays valid for the whole run.
std::string_view text() { return kManifest; }

// The manifest is parsed on the first call, not at startup, and a broken one therefore aborts
// there. The language makes this initialization happen once even when several threads arrive
// together, and the returned reference stays valid afterwards.
const std::vector<std::string>& required_plugins() {
  static const std::vector<std::string> names = read_required_plugins();
  return names;
}

// The lookup comes from the caller, which keeps this code free of GStreamer calls. It is asked
// once for each required name, and must not be empty, since calling an empty std::function throws.
// An empty result means that the lookup knew every required plug-in.
std::vector<std::string> missing_plugins(const std::function<bool(std::string_view)>& registry_has) {
  std::vector<std::string> missing;
  for (const auto& name : required_plugins()) {
    if (!registry_has(name)) missing.push_back(name);
  }
  return missing;
}

}  // namespace ovist_recorder::media::manifest
