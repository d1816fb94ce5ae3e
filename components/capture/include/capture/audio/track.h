// The audio tracks of a capture, meter or test: what each records, the streams that feed its
// mixer and the per-track state the audio router reconciles. The graph builder, the meter and
// the audio test build one chain per track (track_chain.h); the router attaches and detaches
// stream branches (track_stream.h).
#pragma once

#include <gst/gst.h>

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/settings/audio_settings.h"

namespace ovist_capture::audio {

// One owned reference to a GStreamer object (elements, pads) or caps; released when dropped.
template <class T>
class GstRef {
 public:
  GstRef() = default;
  // Takes over a reference the caller owns (not a floating one).
  static GstRef adopt(T* p) {
    GstRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static GstRef share(T* p) {
    GstRef r;
    r.p_ = p ? add_ref(p) : nullptr;
    return r;
  }
  GstRef(const GstRef& o) : p_(o.p_ ? add_ref(o.p_) : nullptr) {}
  GstRef(GstRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GstRef& operator=(GstRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GstRef() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (!p_) return;
    if constexpr (std::is_same_v<T, GstCaps>) {
      gst_caps_unref(p_);
    } else {
      gst_object_unref(p_);
    }
    p_ = nullptr;
  }

 private:
  static T* add_ref(T* p) {
    if constexpr (std::is_same_v<T, GstCaps>) {
      return gst_caps_ref(p);
    } else {
      return static_cast<T*>(gst_object_ref(p));
    }
  }
  T* p_ = nullptr;
};

using ElementRef = GstRef<GstElement>;
using PadRef = GstRef<GstPad>;
using CapsRef = GstRef<GstCaps>;

// A process a track follows or leaves out.
struct ProcessMatch {
  // Executable file name ("Discord.exe", "paplay"), compared with equal length ignoring ASCII case.
  struct Executable {
    std::string name;
    bool operator==(const Executable&) const = default;
  };
  struct Pid {
    std::uint32_t pid = 0;
    bool operator==(const Pid&) const = default;
  };
  std::variant<Executable, Pid> value;

  // Whether this entry matches the process `pid` whose executable name is `exe`.
  bool matches(std::string_view exe, std::uint32_t pid) const;
  bool operator==(const ProcessMatch&) const = default;
};

// What one track records. Device texts are audio device ids (PulseAudio source names).
struct CaptureAudioSource {
  // Everything played on an output device; none: the default output.
  struct Output {
    std::optional<std::string> device;
    bool operator==(const Output&) const = default;
  };
  // The matching processes and their descendants.
  struct Apps {
    std::vector<ProcessMatch> matches;
    bool operator==(const Apps&) const = default;
  };
  // The default output without the matching processes and their descendants.
  struct AllExcept {
    std::vector<ProcessMatch> matches;
    bool operator==(const AllExcept&) const = default;
  };
  // An input device; none: the default input.
  struct Microphone {
    std::optional<std::string> device;
    bool operator==(const Microphone&) const = default;
  };
  std::variant<Output, Apps, AllExcept, Microphone> value;

  // Apps or AllExcept: the wanted streams follow the running processes.
  bool follows_processes() const { return value.index() == 1 || value.index() == 2; }
  bool operator==(const CaptureAudioSource&) const = default;
};

// One audio track of the capture configuration; its position in the list is its index.
struct CaptureAudioTrack {
  CaptureAudioSource source;
  // Copied into the session's track list only.
  ovist_protocol::settings::AudioTrackSource settings_source;
  std::string id;
  std::string name;
  float gain = 1.0F;
};

// The identity of one stream feeding a track's mixer, totally ordered (variant, then field), so
// sets and maps of keys attach in one order.
struct AudioStreamKey {
  struct Loopback {
    std::optional<std::string> device;
    auto operator<=>(const Loopback&) const = default;
  };
  struct Microphone {
    std::optional<std::string> device;
    auto operator<=>(const Microphone&) const = default;
  };
  struct IncludeTree {
    std::uint32_t pid = 0;
    auto operator<=>(const IncludeTree&) const = default;
  };
  struct ExcludeTree {
    std::uint32_t pid = 0;
    auto operator<=>(const ExcludeTree&) const = default;
  };
  std::variant<Loopback, Microphone, IncludeTree, ExcludeTree> value;

  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, AudioStreamKey>)
  AudioStreamKey(V v) : value(std::move(v)) {}  // NOLINT: every variant converts

  bool is_tree() const { return value.index() >= 2; }
  // "IncludeTree { pid: 4242 }", "Loopback { device: None }", "Microphone { device: Some(\"mic\") }".
  std::string debug() const;
  auto operator<=>(const AudioStreamKey&) const = default;
  bool operator==(const AudioStreamKey&) const = default;
};

// A running capture that feeds one process stream's appsrc; dropping it stops the capture and
// waits for its thread.
class LoopbackCapture {
 public:
  virtual ~LoopbackCapture() = default;
};

// One attached stream branch: source, audioconvert, audioresample, capsfilter, in that order.
// Dropping it releases the references and stops the loopback capture; it does not take the
// elements out of the pipeline (detach_stream does).
struct AttachedStream {
  std::vector<ElementRef> elements;
  PadRef mixer_pad;
  std::unique_ptr<LoopbackCapture> loopback;  // tree keys only
};

// One track's mixer and the streams attached to it. Owned by one thread at a time (the starting
// thread, then the audio router).
struct TrackRouterState {
  CaptureAudioSource source;
  ElementRef mixer;
  CapsRef caps;
  std::uint32_t index = 0;
  std::map<AudioStreamKey, AttachedStream> attached;
  std::set<AudioStreamKey> failed;
};

// Element names other code finds by name: device source, process sources, volume and level.
std::string device_source_name(std::uint32_t track);
std::string include_source_name(std::uint32_t track, std::uint32_t pid);
std::string exclude_source_name(std::uint32_t track, std::uint32_t pid);
std::string volume_name(std::uint32_t track);
std::string level_name(std::uint32_t track);
// The track index of a "audio{N}" device source name; none for any other name (process sources
// "audio{N}-include-{P}" included).
std::optional<std::uint32_t> device_source_track(std::string_view element_name);

}  // namespace ovist_capture::audio
