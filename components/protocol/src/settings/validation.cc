/*
 * Refuses settings with values that are out of range, blank, duplicated or at odds with each
 * other. validate checks a Settings together with the SentMembers collected from a PcSettings, and
 * hands tracks, volumes and chords to their own helpers; validate_account covers the account scope
 * separately. Each check stops at the first failure and returns its message, so the order of the
 * tests decides which one is reported. Nothing is changed or stored, and the input is never
 * corrected.
 */
#include "protocol/settings/validation.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "protocol/hotkeys/hotkey_bindings.h"
#include "protocol/hotkeys/key_combo.h"
#include "protocol/text/path_components.h"
#include "unicode_text.h"

namespace ovist_protocol::settings {
namespace {

std::unexpected<ValidationError> bad(std::string message) {
  return std::unexpected(ValidationError{ValidationError::Kind::bad_request, std::move(message)});
}

// Both ends count as inside, so a gain of exactly 2.0 passes, while NaN and the infinities are
// refused.
bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// The two sets and the two counters span all tracks, because ids, executables and the game and
// desktop sources must be unique across the whole list, not just within one track.
Validation check_tracks(const std::vector<AudioTrackSettings>& tracks) {
  std::set<std::string> ids;
  std::set<std::string> executables;
  int games = 0;
  int desktops = 0;
  for (const AudioTrackSettings& t : tracks) {
    const std::string& id = t.id.value;
    if (is_blank(id) || !ids.insert(id).second)
      return bad(fmt::format("audio track id `{}` must be non-empty and unique", id));
    if (is_blank(t.name)) return bad(fmt::format("audio track `{}` needs a name", id));
    if (!within(t.gain, 0.0F, 2.0F)) return bad(fmt::format("audio track `{}` gain must be within 0.0..=2.0", id));
    if (const auto* app = t.source.get<AppSource>()) {
      bool any_blank = false;
      for (const std::string& exe : app->executables) any_blank = any_blank || is_blank(exe);
      // An empty list and a list with a blank entry are refused alike, before any name reaches the
      // shared set.
      if (app->executables.empty() || any_blank)
        return bad(fmt::format("audio track `{}` must list at least one executable", id));
      for (const std::string& exe : app->executables)
        if (!executables.insert(ascii_lower(exe)).second)
          return bad(fmt::format("{} is on more than one audio track", exe));
    } else if (const auto* desktop = t.source.get<DesktopSource>()) {
      ++desktops;
      for (const AppMatch& m : desktop->exclude)
        if (const auto* exe = m.get<ExecutableMatch>(); exe && is_blank(exe->name))
          return bad(fmt::format("audio track `{}` excludes an empty executable name", id));
    } else if (t.source.is<AudioTrackSource::Game>()) {
      ++games;
    }
  }
  // Counting is finished before these tests, so a fault in any single track is reported ahead of a
  // second game or desktop track.
  if (games > 1) return bad("only one audio track can record the game");
  if (desktops > 1) return bad("only one audio track can record the desktop");
  return {};
}

Validation check_chord(const std::string& text) {
  if (auto r = hotkeys::parse_chord(text); !r) return bad(r.error());
  return {};
}

}  // namespace

// Rebuilds the path from its components with single slashes, so spellings that split into the same
// parts compare equal: parts `a` and `b` give `/a/b` for an absolute path and `a/b` otherwise. An
// absolute path without parts becomes `/` instead of an empty text.
std::string normal_volume_path(std::string_view path) {
  const bool absolute = is_absolute_path(path);
  std::string out;
  for (const auto part : text::path_components(path)) {
    if (!out.empty() || absolute) out += '/';
    out += part;
  }
  if (out.empty() && absolute) out = "/";
  return out;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool is_absolute_windows_path(std::string_view path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  // Three characters are the shortest accepted form, as in `C:\`; a bare `C:` is refused, and so
  // is a third separator after two leading ones.
  if (path.size() >= 3) {
    char d = path[0];
    bool letter = (d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z');
    if (letter && path[1] == ':' && sep(path[2])) return true;
  }
  // \\server\share, \\.\device, \\?\verbatim
  return path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2]);
}

// Checks the roles and states of the volumes first, then each volume's own values, then the policy
// that refers to them. An empty list fails at the first test, as no volume in it is active;
// validate relies on this for a list sent empty.
std::expected<void, std::string> validate_volumes(const std::vector<library::StorageVolume>& volumes,
                                                  const std::optional<library::VolumePolicy>& policy) {
  using library::StorageVolume;
  using library::VolumeRole;
  // The pointer leads into `volumes` and is null for an unknown id, so each use tests it before
  // reading the target.
  auto find = [&](const VolumeId& id) -> const StorageVolume* {
    for (const StorageVolume& v : volumes)
      if (v.id == id) return &v;
    return nullptr;
  };
  bool any_active = false;
  int records = 0;
  const StorageVolume* record = nullptr;
  for (const StorageVolume& v : volumes) {
    any_active = any_active || v.state.active();
    if (v.role == VolumeRole::record) {
      ++records;
      if (!record) record = &v;
    }
  }
  if (!any_active) return std::unexpected("storage.volumes must keep at least one active volume");
  if (records > 1) return std::unexpected("storage.volumes must have at most one record volume");
  for (const StorageVolume& v : volumes)
    if (v.role == VolumeRole::record && !v.state.active()) return std::unexpected("the record volume must be active");
  for (const StorageVolume& v : volumes) {
    const auto* retiring = v.state.get<library::RetiringVolume>();
    if (!retiring) continue;
    const auto* move = retiring->footage.get<library::MoveFootageTo>();
    if (!move) continue;
    const StorageVolume* target = find(move->to);
    // A retiring volume that moves its footage needs a target that exists, is active and is not
    // the volume itself.
    if (!target || target->id == v.id || !target->state.active())
      return std::unexpected(fmt::format("volume {} must move its footage to another active volume", v.label));
  }
  std::set<VolumeId> ids;
  std::set<std::string> folders;
  for (const StorageVolume& v : volumes) {
    if (!ids.insert(v.id).second) return std::unexpected(fmt::format("volume {} is listed twice", v.id.to_string()));
    if (!is_absolute_path(v.path)) return std::unexpected(fmt::format("volume path {} must be absolute", v.path));
    // The normalised folder is compared, so two spellings of one path cannot pass as two volumes;
    // the message still shows the path as it was entered.
    if (!folders.insert(normal_volume_path(v.path)).second)
      return std::unexpected(fmt::format("two volumes use the folder {}", v.path));
    if (is_blank(v.label)) return std::unexpected("volume labels must not be empty");
    // A missing cap is accepted; just a cap that is present and zero is refused.
    if (v.cap_bytes && *v.cap_bytes == 0) return std::unexpected(fmt::format("volume {} has a zero cap", v.label));
  }
  // Without a policy, or with one that has no `move_older`, there is nothing more to check.
  // Otherwise its target must be a listed, active volume other than the record volume.
  if (policy && policy->move_older) {
    const library::MoveOlder& m = *policy->move_older;
    const StorageVolume* target = find(m.to);
    if (!target) return std::unexpected(fmt::format("moveOlder names unknown volume {}", m.to.to_string()));
    if (target->role == VolumeRole::record)
      return std::unexpected("moveOlder must move to a volume other than the record volume");
    if (!target->state.active()) return std::unexpected("moveOlder must move to an active volume");
    if (m.after_days < 1) return std::unexpected("moveOlder.afterDays must be at least 1");
  }
  return {};
}

// Notes what the PC settings contain for validate to check beside the Settings value. A missing
// volume list and one that is present but empty are told apart here: the flag is set for the
// second alone. The four main chords are always collected, mute and push-to-talk when they are
// set.
SentMembers SentMembers::of(const PcSettings& pc) {
  SentMembers out;
  out.empty_volume_list = pc.disk.volumes && pc.disk.volumes->empty();
  out.chords = {pc.hotkeys.save_replay, pc.hotkeys.bookmark, pc.hotkeys.toggle_session, pc.hotkeys.open_last_clip};
  if (pc.hotkeys.toggle_mute) out.chords.push_back(*pc.hotkeys.toggle_mute);
  if (pc.audio.push_to_talk) out.chords.push_back(*pc.audio.push_to_talk);
  return out;
}

Validation validate(const Settings& s, const SentMembers& sent) {
  const CaptureSettings& c = s.capture;
  if (c.fps < 1 || c.fps > 240) return bad(fmt::format("capture.fps must be within 1..=240, got {}", c.fps));
  if (c.height && (*c.height < 144 || *c.height > 4320)) return bad("capture.height must be within 144..=4320");
  // Times are in microseconds, so 500'000 is 0.5 s. The segment has to be checked before the
  // buffer, whose lower limit depends on it: a 2 s segment needs a buffer of at least 4 s.
  if (c.segment.value < 500'000 || c.segment.value > 10'000'000)
    return bad("capture.segment must be between 0.5 s and 10 s");
  // The segment is within 10 s here, so doubling it cannot overflow.
  if (c.buffer.value < 2 * c.segment.value || c.buffer.value > 10'800'000'000)
    return bad("capture.buffer must hold at least two segments and at most 3 hours");
  if (auto r = check_tracks(s.audio.tracks); !r) return r;
  if (!within(s.sounds.volume, 0.0F, 1.0F)) return bad("sounds.volume must be within 0.0..=1.0");
  if (const auto* m = c.video_source.get<MonitorSource>(); m && is_blank(m->id))
    return bad("capture.videoSource monitor id must not be empty");
  if (!is_absolute_path(s.storage.library_dir)) return bad("storage.libraryDir must be an absolute path");
  // The call with no volumes always fails, which gives a list sent empty the same message as any
  // other list without an active volume.
  if (sent.empty_volume_list)
    if (auto r = validate_volumes({}, std::nullopt); !r) return bad(r.error());
  if (s.storage.volumes)
    if (auto r = validate_volumes(*s.storage.volumes, s.storage.volume_policy); !r) return bad(r.error());
  if (s.storage.keep_sessions_days < 1) return bad("storage.keepSessionsDays must be at least 1");
  // This failure alone has the kind `unavailable`, which lets a caller tell an unsupported
  // placement from a malformed value.
  if (!s.storage.placement.is<jobs::Placement::Local>())
    return std::unexpected(
        ValidationError{ValidationError::Kind::unavailable, "only local storage placement is available"});
  // The sent chords are parsed first, then those in the settings themselves, so a bad chord in
  // either place is refused.
  for (const std::string& chord : sent.chords)
    if (auto r = check_chord(chord); !r) return r;
  for (const std::string* chord : {&s.hotkeys.save_replay, &s.hotkeys.bookmark, &s.hotkeys.toggle_session,
                                   &s.hotkeys.open_last_clip})
    if (auto r = check_chord(*chord); !r) return r;
  if (s.hotkeys.toggle_mute)
    if (auto r = check_chord(*s.hotkeys.toggle_mute); !r) return r;
  if (s.audio.push_to_talk)
    if (auto r = check_chord(*s.audio.push_to_talk); !r) return r;
  if (s.hotkeys.bindings) {
    auto problems = hotkeys::HotkeyBindings::validate(s.hotkeys.bindings->actions);
    // The bindings check can find several problems; the first one is reported, as everywhere else
    // here.
    if (!problems.empty()) return bad(problems.front().text());
  }
  std::set<std::string> games;
  for (const GameSettings& g : s.games)
    if (!games.insert(g.game.value).second) return bad(fmt::format("game {} is configured twice", g.game.value));
  return {};
}

Validation validate_account(const AccountSettings& a) {
  std::set<std::string> seen;
  for (const std::string& entry : a.privacy.never_capture) {
    if (is_blank(entry)) return bad("never-capture entries must name a program");
    // Entries are compared with ASCII letters lowered, so two that differ in that alone count as
    // duplicates.
    if (!seen.insert(ascii_lower(entry)).second) return bad("never-capture entries must be unique");
  }
  if (a.sharing.discord_max_megabytes < 1 || a.sharing.discord_max_megabytes > 500)
    return bad("sharing.discordMaxMegabytes must be 1 to 500");
  // No expiry at all is accepted, while an expiry of zero days is refused; the archive rule below
  // is treated the same way.
  if (a.sharing.link_expiry_days && *a.sharing.link_expiry_days == 0)
    return bad("sharing.linkExpiryDays must be at least 1");
  if (a.storage.archive && a.storage.archive->after_days == 0)
    return bad("storage.archive.afterDays must be at least 1");
  return {};
}

}  // namespace ovist_protocol::settings
