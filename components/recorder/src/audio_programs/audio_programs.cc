// The audio program list: merge by path (or name), filter, name, categorise, icon and sort; the
// icon registry; and the `listAudioPrograms` answer over the blocking pool.
#include "recorder/audio_programs/audio_programs.h"
#include "recorder/games/fullscreen.h"
#include "recorder/installed/matching.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace ovist_recorder::audio_programs {
namespace {

using ovist_protocol::status::AudioProgramCategory;

// A row is found by comparing `exe` with the output of `exe_key`, so an entry with a capital
// letter or a ".exe" ending would never match.
struct Known {
  std::string_view exe;  // without ".exe", lower case
  AudioProgramCategory category;
  std::string_view name;  // empty: no fixed name
};

constexpr auto V = AudioProgramCategory::voice_chat;
constexpr auto M = AudioProgramCategory::music;
constexpr auto B = AudioProgramCategory::browser;

// The stated size has to equal the number of rows. Extra rows don't compile, while missing ones
// would leave a row with an empty `exe`, which an empty program name would match.
constexpr std::array<Known, 41> kKnown{{
    {"discord", V, ""},        {"discordptb", V, ""},       {"discordcanary", V, ""},
    {"teamspeak", V, ""},      {"ts3client_win64", V, ""},  {"ts3client_win32", V, ""},
    {"mumble", V, ""},         {"guilded", V, ""},          {"ms-teams", V, ""},
    {"teams", V, ""},          {"zoom", V, ""},             {"skype", V, ""},
    {"element", V, ""},        {"revolt", V, ""},           {"steamwebhelper", V, "Steam"},
    {"spotify", M, ""},        {"applemusic", M, ""},       {"itunes", M, ""},
    {"tidal", M, ""},          {"deezer", M, ""},           {"amazon music", M, ""},
    {"foobar2000", M, ""},     {"musicbee", M, ""},         {"aimp", M, ""},
    {"winamp", M, ""},         {"vlc", M, ""},              {"mpv", M, ""},
    {"mpc-hc64", M, ""},       {"mpc-be64", M, ""},         {"potplayermini64", M, ""},
    {"wmplayer", M, ""},       {"chrome", B, ""},           {"msedge", B, ""},
    {"firefox", B, ""},        {"brave", B, ""},            {"opera", B, ""},
    {"vivaldi", B, ""},        {"arc", B, ""},              {"librewolf", B, ""},
    {"waterfox", B, ""},       {"zen", B, ""},
}};

// Never listed: the shell's own processes and the recorder's programs.
constexpr std::array<std::string_view, 12> kExcluded{
    "lockapp",      "explorer",   "searchapp",      "shellhost",           "halvane",
    "searchhost",   "widgetboard", "textinputhost", "ovist-recorder",      "shellexperiencehost",
    "applicationframehost", "startmenuexperiencehost",
};

// Changes ASCII letters alone, so the result doesn't depend on the locale and the bytes of a UTF-8
// sequence pass through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name an executable is compared by: lower case, without a trailing ".exe".
std::string exe_key(std::string_view exe) {
  std::string key = lower(exe);
  // "Discord.EXE" is lowered to "discord.exe" and cut from 11 to 7 characters, "discord". The
  // length test keeps a name that is nothing but ".exe" from becoming empty.
  if (key.size() > 4 && key.ends_with(".exe")) key.resize(key.size() - 4);
  return key;
}

// The pointer refers to the static table, so it stays valid; null means the program has no row.
// The whole key must match, not a prefix.
const Known* known(std::string_view exe) {
  const std::string key = exe_key(exe);
  for (const auto& k : kKnown)
    if (k.exe == key) return &k;
  return nullptr;
}

bool excluded(std::string_view exe) {
  const std::string key = exe_key(exe);
  return std::ranges::find(kExcluded, key) != kExcluded.end();
}

}  // namespace

// Hashes the same normalised key that `list` merges by, so spellings of a path that count as one
// program also share one icon id.
std::string icon_id(std::string_view path) {
  const std::string key = installed::matching::path_key(path);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int n = 0;
  EVP_Digest(key.data(), key.size(), digest.data(), &n, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(2 * n);
  // The zero padding gives two characters per byte (10 becomes "0a"), so a 32-byte digest makes 64
  // characters.
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string display_name(std::optional<std::string> product, std::optional<std::string> description,
                         std::string_view file) {
  return fullscreen::program_display_name(product, description, file);
}

Listing list(std::span<const RunningProgram> running) {
  // Merge duplicates: the first entry of a key stays, later ones add their marks.
  std::vector<RunningProgram> merged;
  // Runs parallel to `merged`: `keys[i]` belongs to `merged[i]`. Both must grow together, because
  // the index found here is used there.
  std::vector<std::string> keys;
  for (const auto& p : running) {
    // Two paths of this machine that differ in letter case are two programs.
    std::string key = p.path ? installed::matching::path_key(*p.path) : lower(p.exe);
    auto it = std::ranges::find(keys, key);
    if (it != keys.end()) {
      auto& kept = merged[static_cast<std::size_t>(it - keys.begin())];
      // Marks are joined with "or", so a silent entry with a window and a playing one without
      // become one program with both marks. The path and exe of the first entry stay.
      kept.has_window = kept.has_window || p.has_window;
      kept.playing_audio = kept.playing_audio || p.playing_audio;
      continue;
    }
    keys.push_back(std::move(key));
    merged.push_back(p);
  }

  Listing out;
  for (const auto& p : merged) {
    // Tested after the merge, so a program whose first entry had neither mark is still listed if a
    // later duplicate supplied one.
    if (!p.has_window && !p.playing_audio) continue;
    if (excluded(p.exe)) continue;
    const Known* k = known(p.exe);
    AudioProgram program;
    program.exe = p.exe;
    program.path = p.path;
    program.playing_audio = p.playing_audio;
    program.has_window = p.has_window;
    program.category = k ? k->category : AudioProgramCategory::other;
    // A fixed name wins over the derived one: steamwebhelper is shown as "Steam".
    if (k && !k->name.empty()) program.name = std::string(k->name);
    else program.name = display_name(std::nullopt, std::nullopt, p.path ? *p.path : p.exe);
    if (p.path) {
      // Without a path there is no icon id. With one, the id goes to the client in the program and
      // the pair goes to the registry.
      program.icon = icon_id(*p.path);
      out.icons.emplace_back(*program.icon, std::filesystem::path(*p.path));
    }
    out.programs.push_back(std::move(program));
  }
  // Playing programs come first, then names without regard to ASCII case, then the exe. Full ties
  // keep the order of the input.
  std::ranges::stable_sort(out.programs, [](const AudioProgram& a, const AudioProgram& b) {
    if (a.playing_audio != b.playing_audio) return a.playing_audio;
    const std::string an = lower(a.name), bn = lower(b.name);
    if (an != bn) return an < bn;
    return lower(a.exe) < lower(b.exe);
  });
  return out;
}

void IconRegistry::add(const IconMap& icons) {
  std::lock_guard lk(m_);
  // Adds to what is there and overwrites an equal id, so ids handed out by an earlier listing
  // still resolve.
  for (const auto& [id, path] : icons) icons_[id] = path;
}

std::optional<std::filesystem::path> IconRegistry::executable(std::string_view id) const {
  std::lock_guard lk(m_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::nullopt;
  // The path is copied while the lock is held, so the caller's result doesn't depend on later
  // changes to the map.
  return it->second;
}

ovist_runtime::Task<ListReply> answer_list(ovist_runtime::BlockingPool& pool, std::shared_ptr<IconRegistry> registry,
                                           ProgramLister lister) {
  // Both the lister and the merging run on the pool, away from the awaiting coroutine. `registry`
  // is held by value, which keeps it alive across the wait.
  auto job = pool.spawn([lister = std::move(lister)] {
    const auto running = lister();
    return list(running);
  });
  auto done = co_await job.join();
  if (!done) {
    co_return std::unexpected(ovist_protocol::api::CommandError::internal(
        fmt::format("listing the running programs failed: {}", done.error().message())));
  }
  // Registered before the reply is returned, so a client that asks for an icon as soon as it has
  // the list finds its id.
  registry->add(done->icons);
  ovist_protocol::api::bodies::AudioPrograms body{std::move(done->programs)};
  co_return ovist_protocol::api::ResponseBody(std::move(body));
}

}  // namespace ovist_recorder::audio_programs
