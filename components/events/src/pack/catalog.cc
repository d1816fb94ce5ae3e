/*
 * Builds the list of known games from games.toml and the pack folders beside it, and answers
 * lookups by id, Steam app and running program. A catalog holds a shared future of an immutable
 * list, so it can be handed out before loading ends and filled once through its Filler. Loading
 * reads games.toml first, then the packs in name order, and admits the listed games last. A fault
 * in games.toml fails the whole load, while a faulty pack or a conflicting claim is only added to
 * the report.
 */
#include "events/pack/catalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "events/pack/load.h"
#include "events/pack/validate.h"
#include "protocol/text/utf8.h"
#include "runtime/files/read_file.h"

namespace ovist_events::pack {

// The promise is fulfilled at once, so a ready catalog and a pending one are read through the same
// shared future.
GameCatalog::GameCatalog(std::vector<KnownGame> games) {
  std::promise<Games> given;
  given.set_value(std::make_shared<const std::vector<KnownGame>>(std::move(games)));
  games_ = given.get_future().share();
}

// The future is taken before the promise moves out with the filler, and only once, since a promise
// gives its future a single time.
std::pair<GameCatalog, GameCatalog::Filler> GameCatalog::pending() {
  Filler filler;
  filler.promise_.emplace();
  GameCatalog catalog(filler.promise_->get_future().share());
  return {std::move(catalog), std::move(filler)};
}

// Only the first call counts. The promise is dropped after use, because setting its value twice
// would throw.
void GameCatalog::Filler::fill(std::vector<KnownGame> games) {
  if (!promise_) return;
  promise_->set_value(std::make_shared<const std::vector<KnownGame>>(std::move(games)));
  promise_.reset();
}

// A filler that goes away unused, for instance after a failed load, delivers an empty list, so
// that waiting readers get an answer instead of a broken promise.
GameCatalog::Filler::~Filler() {
  if (promise_) fill({});
}

// The pointer leads into the shared list and must not outlive it.
const KnownGame* GameCatalog::find(std::string_view id) const {
  for (const auto& g : games())
    if (g.id == id) return &g;
  return nullptr;
}

// A game without a Steam app never matches, as an empty optional is unequal to every number.
const KnownGame* GameCatalog::find_by_steam_app(std::uint32_t app_id) const {
  for (const auto& g : games())
    if (g.detection.steam_app_id == app_id) return &g;
  return nullptr;
}

// The first match in list order wins. In a loaded catalog no two games share a process name,
// because check_catalog_claims refuses the second.
const KnownGame* GameCatalog::find_by_exe(const ProgramProbe& probe) const {
  for (const auto& g : games())
    if (g.detection.matches_exe(probe)) return &g;
  return nullptr;
}

// After the first two kinds only a problem list is left. It is shown as a heading with the count,
// then one line for each problem.
std::string LoadError::display() const {
  const std::string shown = path.string();
  if (const auto* io = std::get_if<Io>(&kind)) return fmt::format("cannot read {}: {}", shown, io->error);
  if (const auto* parse = std::get_if<Parse>(&kind)) return fmt::format("{}: {}", shown, parse->message);
  const auto& list = std::get<ProblemList>(kind).problems;
  std::string out = fmt::format("{} has {} problem(s):", shown, list.size());
  for (const auto& p : list) out += "\n  - " + p.display();
  return out;
}

namespace load {
namespace {

// The whole file as UTF-8 text, or the reason it cannot be read. Only regular files of at most
// `limit` bytes are read, and the open does not wait, so a named pipe in the folder cannot stall
// start-up.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path, std::uint64_t limit) {
  namespace files = ovist_runtime::files;
  // Clamps rather than casts: with a 32-bit size_t a limit of 5 GiB would otherwise wrap to 1 GiB.
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max() - 1));
  auto bytes = files::read_regular_file(path, {.max_bytes = cap, .follow_link = true});
  if (!bytes) {
    const files::IoError& error = bytes.error();
    if (error.os_error != 0) return std::unexpected(std::string(std::strerror(error.os_error)));
    // Refusals without a system error number are told apart by comparing with an error built from
    // the same path and cap.
    if (error == files::IoError::not_regular_file(path)) return std::unexpected(std::string("not a regular file"));
    if (error == files::IoError::too_large(path, cap)) return std::unexpected(fmt::format("larger than {} bytes", limit));
    return std::unexpected(error.message);
  }
  std::string s = std::move(*bytes);
  if (!ovist_protocol::text::valid_utf8(s)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return s;
}

LoadError io_error(std::filesystem::path path, std::string error) {
  return LoadError{std::move(path), LoadError::Io{std::move(error)}};
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);  // follows links; any error counts as absent
}

}  // namespace

// Syntax faults end the read at once, while faults of content are gathered and returned together,
// so a pack's writer sees them in one go.
std::expected<Pack, LoadError> parse_pack(std::string_view text, const std::filesystem::path& pack_dir,
                                          std::uint64_t catalog_pixels_left) {
  const std::filesystem::path file = pack_dir / "pack.toml";
  auto raw = read_pack_file(text);
  if (!raw) return std::unexpected(LoadError{file, LoadError::Parse{raw.error().display()}});
  Problems problems;
  Pack pack = validate_pack(std::move(*raw), pack_dir, problems, catalog_pixels_left);
  if (!problems.empty()) return std::unexpected(LoadError{file, LoadError::ProblemList{std::move(problems)}});
  return pack;
}

std::expected<Pack, LoadError> read_pack_toml(const std::filesystem::path& pack_dir,
                                              std::uint64_t catalog_pixels_left) {
  const std::filesystem::path file = pack_dir / "pack.toml";
  auto text = read_text(file, kMaxPackFileBytes);
  if (!text) return std::unexpected(io_error(file, std::move(text.error())));
  auto pack = parse_pack(*text, pack_dir, catalog_pixels_left);
  if (!pack) return pack;
  const std::string name = pack_dir.filename().string();
  // The folder name is compared only when there is one to show: a path ending in a slash has an
  // empty last part, and a name that is not UTF-8 could not be put in the message.
  if (!name.empty() && ovist_protocol::text::valid_utf8(name) && name != pack->id) {
    Problems problems;
    push_problem(problems, "game.id", fmt::format("{} must match the pack directory name {}", pack->id, name));
    return std::unexpected(LoadError{file, LoadError::ProblemList{std::move(problems)}});
  }
  return pack;
}

// Call it only after check_catalog_claims has accepted the game.
void CatalogClaims::add(const KnownGame& game) {
  ids_.insert(game.id);
  // The first game to claim an app or a name keeps it; the claims check lets no second one in.
  if (game.detection.steam_app_id) steam_apps_.emplace(*game.detection.steam_app_id, game.id);
  // Names are folded here and in the check, so Game.EXE and game.exe are the same claim.
  for (const auto& p : game.detection.processes) processes_.emplace(fold_ascii(p), game.id);
}

// Reports the first conflict only, in the order id, Steam app, processes. It compares with
// accepted games, not within the candidate, so a name listed twice by one game is no conflict.
std::optional<std::string> check_catalog_claims(const CatalogClaims& accepted, const KnownGame& candidate) {
  if (accepted.ids_.contains(candidate.id)) return fmt::format("game {} is defined more than once", candidate.id);
  if (const auto app = candidate.detection.steam_app_id)
    if (auto it = accepted.steam_apps_.find(*app); it != accepted.steam_apps_.end())
      return fmt::format("Steam app {} is already claimed by {}", *app, it->second);
  for (const auto& p : candidate.detection.processes)
    if (auto it = accepted.processes_.find(fold_ascii(p)); it != accepted.processes_.end())
      return fmt::format("process {} is already claimed by {}", p, it->second);
  return std::nullopt;
}

std::expected<LoadReport, LoadError> load_game_catalog(const std::filesystem::path& packs_dir) {
  const std::filesystem::path catalog_file = packs_dir / "games.toml";
  auto text = read_text(catalog_file, kMaxGamesFileBytes);
  if (!text) return std::unexpected(io_error(catalog_file, std::move(text.error())));
  auto raw = read_games_file(*text);
  if (!raw) return std::unexpected(LoadError{catalog_file, LoadError::Parse{raw.error().display()}});

  Problems problems;
  // Recorded rather than returned, so that the problems of the entries below are listed with it.
  if (raw->schema != 1)
    push_problem(problems, "schema", fmt::format("unsupported schema {} (this build reads {})", raw->schema, 1));
  std::vector<KnownGame> listed;
  for (std::size_t n = 0; n < raw->game.size(); ++n) {
    auto game = validate_known_game(std::move(raw->game[n]), n, problems);
    // The null pack marks a game that is known by its detection alone.
    listed.push_back(KnownGame{std::move(game.id), std::move(game.name), std::move(game.detection), nullptr});
  }
  if (!problems.empty()) return std::unexpected(LoadError{catalog_file, LoadError::ProblemList{std::move(problems)}});

  std::error_code ec;
  std::filesystem::directory_iterator it(packs_dir, ec);
  if (ec) return std::unexpected(io_error(packs_dir, ec.message()));
  // Sorted before loading, since the order of a directory walk is unspecified and decides which of
  // two packs keeps a contested claim.
  std::vector<std::filesystem::path> dirs;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // An error in mid-walk ends the search, but the folders found until then are still loaded.
    if (ec) break;
    if (names_regular_file(it->path() / "pack.toml")) dirs.push_back(it->path());
  }
  // Byte order of the directory names (all share the packs folder).
  std::sort(dirs.begin(), dirs.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });

  // A pack's claims are checked as it loads (packs come before the games of games.toml), so the
  // budget counts only the templates of packs the catalog keeps.
  LoadReport report;
  Problems claims;
  CatalogClaims accepted;
  // A refused candidate leaves the accepted claims untouched and adds one problem under its id.
  const auto admit = [&](KnownGame candidate) {
    if (auto conflict = check_catalog_claims(accepted, candidate)) {
      push_problem(claims, candidate.id, std::move(*conflict));
      return false;
    }
    accepted.add(candidate);
    report.games.push_back(std::move(candidate));
    return true;
  };
  // With 100 pixels left, an admitted pack of 30 leaves 70 for the next one; a pack that fails or
  // is refused leaves 100.
  std::uint64_t pixels_left = kCatalogTemplatePixels;
  for (const auto& dir : dirs) {
    auto pack = read_pack_toml(dir, pixels_left);
    if (!pack) {
      report.failures.push_back(std::move(pack.error()));
      continue;
    }
    auto shared = std::make_shared<const Pack>(std::move(*pack));
    // The counter is unsigned, so the subtraction relies on validate_pack having held the pack to
    // pixels_left.
    const std::uint64_t pixels = shared->vision ? template_pixels(*shared->vision) : 0;
    if (admit(KnownGame{shared->id, shared->name, shared->detection, shared})) pixels_left -= pixels;
  }
  // Listed games come last, so a pack wins over an entry of games.toml with the same id, and that
  // entry is reported as a conflict.
  for (auto& g : listed) admit(std::move(g));
  if (!claims.empty()) report.failures.push_back(LoadError{packs_dir, LoadError::ProblemList{std::move(claims)}});
  return report;
}

}  // namespace load
}  // namespace ovist_events::pack
