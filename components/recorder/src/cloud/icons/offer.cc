// One game's icon offer, from the stored settled set to the suggestion's answer.
#include "recorder/cloud/icons/offer.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "protocol/json.h"
#include "recorder/library/library.h"
#include "runtime/log.h"

namespace ovist_recorder::cloud::icons {
namespace {

namespace json = ovist_protocol::json;
using ovist_runtime::Task;

constexpr std::string_view kTarget = "ovist_recorder::cloud::icons";
// Library meta key whose value is a JSON array of game ids that need no further offer.
constexpr std::string_view kSettledKey = "cloud_game_icons_settled";
constexpr std::uint32_t kSmallestEdge = 128;

// What the recorder reads of a catalog entry: whether its artwork has an icon (any value but
// null).
struct CatalogArt {
  std::optional<json::Value> icon;
  static constexpr std::string_view kJsonName = "GameArt";
  static constexpr auto fields() { return json::fields(json::field("icon", &CatalogArt::icon)); }
  bool operator==(const CatalogArt&) const = default;
};
struct CatalogGame {
  CatalogArt art;
  static constexpr std::string_view kJsonName = "Game";
  static constexpr auto fields() { return json::fields(json::field("art", &CatalogGame::art)); }
  bool operator==(const CatalogGame&) const = default;
};

// Accepts ASCII lower-case letters, digits and hyphens: "my-game-2" passes, while "", "My-Game"
// and "a/b" do not.
bool catalog_segment(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void not_offered(const StartedGame& game, const std::string& err) {
  OVIST_LOG_INFO(kTarget, "game icon not offered", {"game", game.game}, {"err", err});
}

// A failed read, a missing value and text that does not parse all give an empty set. The cost is
// one more question to the catalog, so none of them stops the offer.
Task<std::set<std::string>> settled_games(const library::Library& lib) {
  std::string key(kSettledKey);
  auto stored = co_await lib.meta(std::move(key));
  if (!stored || !*stored) co_return std::set<std::string>{};
  // The first star opens the read result, the second the optional value inside it.
  auto games = json::from_json<std::vector<std::string>>(**stored);
  if (!games) co_return std::set<std::string>{};
  co_return std::set<std::string>(games->begin(), games->end());
}

// Writes the whole list anew, the set keeping it sorted and without duplicates. A failed write is
// logged and the offer still counts as finished.
Task<void> settle(const library::Library& lib, std::set<std::string> settled, const std::string& game) {
  settled.insert(game);
  std::vector<std::string> list(settled.begin(), settled.end());
  auto text = json::to_json(list);
  std::string key(kSettledKey);
  std::optional<std::string> value(std::move(text));
  auto stored = co_await lib.set_meta(std::move(key), std::move(value));
  if (!stored) OVIST_LOG_WARN(kTarget, "cannot remember offered game icons", {"err", stored.error().message()});
}

}  // namespace

// Reads the size from the PNG header without decoding the image: the IHDR name is at byte 12, the
// width at 16 and the height at 20, both big-endian. The check for 24 bytes covers the last byte
// read, 23. The shorter edge decides, so 256 x 64 fails and 128 x 128 passes.
bool large_enough(const std::vector<std::uint8_t>& png) {
  if (png.size() < 24 || std::string_view(reinterpret_cast<const char*>(png.data()) + 12, 4) != "IHDR") return false;
  const auto be32 = [&](std::size_t at) {
    // Each byte is widened to 32 unsigned bits first; a plain byte would become a signed int,
    // which a shift by 24 can overflow.
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
           std::uint32_t{png[at + 3]};
  };
  return std::min(be32(16), be32(20)) >= kSmallestEdge;
}

// Keeps printable ASCII and tabs and writes other bytes as percent and two hex digits. A UTF-8 "é"
// becomes "%C3%A9" and a line feed "%0A", so a file name cannot break the header line.
std::string header_text(std::string_view name) {
  std::string out;
  for (const unsigned char c : name) {
    if ((c >= 32 && c <= 126) || c == '\t') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The order of the checks matters: an unlinked PC or a refused id returns before note_icon_offer,
// so neither uses up the game's one offer.
void spawn_offer(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud, StartedGame game) {
  auto client = cloud_client(*cloud);
  if (!client) return;
  // The id goes into request paths unchanged: anything but a catalog segment could change them.
  if (!catalog_segment(game.game)) {
    not_offered(game, "the game id is not a catalog id");
    return;
  }
  // Marked before the task starts, so a game started twice in a row gets one task. The mark stays
  // even when the offer then fails.
  if (!cloud->note_icon_offer(game.game)) return;
  ovist_runtime::spawn(ex, offer(std::move(*client), std::move(cloud), std::move(game)));
}

// An outcome that would be the same next time is settled in the library: the catalog has an icon,
// the exe has none or a small one, or the suggestion was answered. Other failures return without
// settling, so a later run can try again. The handle is taken by value, which keeps it and its
// library alive across each co_await.
Task<void> offer(client::CloudClient client, std::shared_ptr<CloudHandle> cloud, StartedGame game) {
  const auto& lib = cloud->library();
  auto settled = co_await settled_games(lib);
  if (settled.contains(game.game)) co_return;

  auto asking = client::api_request(client, "GET", client::api_url(client, "/games/" + game.game));
  auto entry = co_await client::exchange(client, std::move(asking));
  if (!entry) {
    // A 404 for the game ends the offer without a log line and without settling it.
    if (const auto* a = entry.error().answered(); a && a->status == 404) co_return;
    not_offered(game, entry.error().display());
    co_return;
  }
  auto record = client::read_body<CatalogGame>(*entry);
  if (!record) {
    not_offered(game, record.error().display());
    co_return;
  }
  if (record->art.icon) {
    co_await settle(lib, std::move(settled), game.game);
    co_return;
  }

  // Icon extraction runs on the blocking pool, away from the coroutine's executor. The lambda owns
  // its copies of the pid, the name and the program info.
  auto reading = cloud->blocking().spawn([info = cloud->program_info(), pid = game.pid, exe = game.exe] {
    return info->process_icon_png(pid, exe);
  });
  auto read = co_await reading.join();
  // Two layers of failure: this one is the pool task itself, the one below is what
  // process_icon_png returned.
  if (!read) {
    OVIST_LOG_WARN(kTarget, "icon extraction failed", {"game", game.game}, {"err", read.error().message()});
    co_return;
  }
  if (!*read) {
    // An executable without an icon is final. Another failure, such as a process that has already
    // exited, may not recur at the next start.
    if (read->error().kind == IconFailure::Kind::no_icon) {
      co_await settle(lib, std::move(settled), game.game);
      co_return;
    }
    OVIST_LOG_INFO(kTarget, "cannot read the game's icon", {"game", game.game}, {"err", read->error().text});
    co_return;
  }
  const auto& png = **read;
  if (!large_enough(png)) {
    OVIST_LOG_INFO(kTarget, "the exe icon is too small for the catalog", {"game", game.game}, {"exe", game.exe});
    co_await settle(lib, std::move(settled), game.game);
    co_return;
  }

  auto suggesting = client::api_request(client, "POST", client::api_url(client, "/games/" + game.game + "/icon-suggestions"));
  suggesting.body = std::string(png.begin(), png.end());
  suggesting.headers.emplace_back("content-type", "image/png");
  suggesting.headers.emplace_back("x-ovist-executable", header_text(game.exe));
  auto offered = co_await client::exchange(client, std::move(suggesting));
  if (!offered) {
    const auto* a = offered.error().answered();
    // A 409 counts as offered and is settled like a success. No answer, or another error status,
    // leaves the game open.
    if (!a || a->status != 409) {
      not_offered(game, offered.error().display());
      co_return;
    }
  }
  OVIST_LOG_INFO(kTarget, "offered the exe icon to the catalog", {"game", game.game}, {"exe", game.exe});
  co_await settle(lib, std::move(settled), game.game);
}

}  // namespace ovist_recorder::cloud::icons
