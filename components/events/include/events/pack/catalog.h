// The game catalog: loading the packs folder (games.toml and one pack per sub-folder), the load
// report and its errors, the claims check between games, and the lookups.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "events/pack/pack.h"
#include "events/pack/problem.h"

namespace ovist_events::pack {

struct KnownGame {
  std::string id;
  std::string name;
  Detection detection;
  std::shared_ptr<const Pack> pack;  // absent for a game of games.toml
};

// Immutable once it has its games; copies share one list. A catalog made by `pending` gets its
// games later, once, from its filler, and every read waits for them: the packs folder loads off
// the start path while the readers (game detection, the installed-games scans, added games, all on
// the blocking pool or threads of their own) never see a part of it. Any thread may read.
class GameCatalog {
 public:
  using Games = std::shared_ptr<const std::vector<KnownGame>>;

  // Gives a pending catalog its games; one that goes without giving them gives an empty list, so
  // no reader waits for ever.
  class Filler {
   public:
    Filler(Filler&& other) noexcept : promise_(std::exchange(other.promise_, std::nullopt)) {}
    Filler& operator=(Filler&&) = delete;
    ~Filler();
    void fill(std::vector<KnownGame> games);

   private:
    friend class GameCatalog;
    Filler() = default;
    std::optional<std::promise<Games>> promise_;
  };

  GameCatalog() : GameCatalog(std::vector<KnownGame>{}) {}
  explicit GameCatalog(std::vector<KnownGame> games);
  static std::pair<GameCatalog, Filler> pending();

  // These wait until the catalog has its games.
  const std::vector<KnownGame>& games() const { return *games_.get(); }
  // Byte-exact.
  const KnownGame* find(std::string_view id) const;
  const KnownGame* find_by_steam_app(std::uint32_t app_id) const;
  const KnownGame* find_by_exe(const ProgramProbe& probe) const;

 private:
  explicit GameCatalog(std::shared_future<Games> games) : games_(std::move(games)) {}
  std::shared_future<Games> games_;
};

// Why a file or folder cannot be used.
struct LoadError {
  struct Io {
    std::string error;  // the operating system's text
  };
  struct Parse {
    std::string message;  // the reader's positioned block
  };
  struct ProblemList {
    Problems problems;
  };
  std::filesystem::path path;
  std::variant<Io, Parse, ProblemList> kind;

  // "cannot read {}: {}", "{}: {}" or "{} has {} problem(s):" with one "\n  - {}" per problem.
  std::string display() const;
};

struct LoadReport {
  std::vector<KnownGame> games;
  std::vector<LoadError> failures;
};

namespace load {

// Files of the packs folder larger than these are not read: "cannot read {}: larger than {} bytes".
// games.toml of 40,000 games fits.
inline constexpr std::uint64_t kMaxGamesFileBytes = 4u << 20;
inline constexpr std::uint64_t kMaxPackFileBytes = 1u << 20;

// The packs load in the byte order of their folders' names, each within what the packs before it
// left of the catalog's budget of decoded template pixels.
std::expected<LoadReport, LoadError> load_game_catalog(const std::filesystem::path& packs_dir);
// `catalog_pixels_left`: what is left of the catalog's budget of decoded template pixels.
std::expected<Pack, LoadError> read_pack_toml(const std::filesystem::path& pack_dir,
                                              std::uint64_t catalog_pixels_left = kCatalogTemplatePixels);
std::expected<Pack, LoadError> parse_pack(std::string_view text, const std::filesystem::path& pack_dir,
                                          std::uint64_t catalog_pixels_left = kCatalogTemplatePixels);

// What the games accepted so far claim, indexed by claim: ids, Steam apps, and executable names
// with A to Z folded to lower case, each with the game that claims it.
class CatalogClaims {
 public:
  void add(const KnownGame& game);

 private:
  friend std::optional<std::string> check_catalog_claims(const CatalogClaims& accepted, const KnownGame& candidate);
  std::unordered_set<std::string> ids_;
  std::unordered_map<std::uint32_t, std::string> steam_apps_;
  std::unordered_map<std::string, std::string> processes_;
};

// The message of the first conflict, or nothing when the candidate may join; in time with the
// candidate's own claims, whatever the number of games accepted.
std::optional<std::string> check_catalog_claims(const CatalogClaims& accepted, const KnownGame& candidate);

}  // namespace load
}  // namespace ovist_events::pack
