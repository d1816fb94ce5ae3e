// The building blocks of validation and the checks of pack.toml and of games.toml entries.
#include "events/pack/validate.h"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <cmath>
#include <unordered_set>

namespace ovist_events::templates {
namespace {

void text_names(const TextTemplate& t, std::vector<std::string>& out) {
  for (const auto& part : t.parts)
    if (part.kind == TemplatePart::Kind::capture) out.push_back(part.text);
}
void text_names(const std::optional<TextTemplate>& t, std::vector<std::string>& out) {
  if (t) text_names(*t, out);
}
// A fixed number refers to no capture and adds nothing.
void number_names(const NumberTemplate& t, std::vector<std::string>& out) {
  if (const auto* name = std::get_if<std::string>(&t.value)) out.push_back(*name);
}
void number_names(const std::optional<NumberTemplate>& t, std::vector<std::string>& out) {
  if (t) number_names(*t, out);
}

}  // namespace

// Lists the capture names an event's templates refer to, in field order and with repeats kept.
// check_emit_groups() relies on it, so a new event type with template fields needs its own branch
// here; without one its names would go unchecked.
std::vector<std::string> placeholders(const pack::EventTemplate& t) {
  using E = pack::EventTemplate;
  std::vector<std::string> out;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Alternatives without a branch fall through and contribute no names.
        if constexpr (std::is_same_v<V, E::MatchStart>) {
          text_names(v.map, out);
          text_names(v.mode, out);
        } else if constexpr (std::is_same_v<V, E::MatchEnd>) {
          // The result is optional; without one a match end uses no captures.
          if (!v.result) return;
          std::visit(
              [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, pack::ResultTemplate::Placed>) {
                  number_names(r.place, out);
                  number_names(r.of, out);
                } else {
                  // Taken for each result alternative other than Placed, so these must have a
                  // score field to compile.
                  text_names(r.score, out);
                }
              },
              v.result->value);
        } else if constexpr (std::is_same_v<V, E::RoundStart>) {
          number_names(v.round, out);
        } else if constexpr (std::is_same_v<V, E::RoundEnd>) {
          number_names(v.round, out);
        } else if constexpr (std::is_same_v<V, E::Kill>) {
          text_names(v.weapon, out);
        } else if constexpr (std::is_same_v<V, E::Objective>) {
          text_names(v.name, out);
        } else if constexpr (std::is_same_v<V, E::Custom>) {
          text_names(v.name, out);
          text_names(v.detail, out);
        }
      },
      t.value);
  return out;
}

}  // namespace ovist_events::templates

namespace ovist_events::pack::load {
namespace urls = boost::urls;

// Dashes may only separate: "dust-2" passes, while "", "-a", "a-", "a--b" and "Dust" fail. The
// emptiness test must come first because front() and back() need a character.
bool is_valid_id(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.back() == '-') return false;
  if (id.find("--") != std::string_view::npos) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// The set holds views, so the strings behind ids must stay in place during the call. Format and
// uniqueness are tested separately, and a malformed id that is repeated gets both problems. For a,
// b, a the duplicate is reported at index 2, the later entry.
void check_ids(Problems& problems, std::string_view list_path, std::span<const std::string_view> ids) {
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string path = fmt::format("{}[{}].id", list_path, i);
    if (!is_valid_id(ids[i]))
      push_problem(problems, path, fmt::format("{} must be lowercase letters, digits and dashes", quote_text(ids[i])));
    if (!seen.insert(ids[i]).second) push_problem(problems, path, fmt::format("duplicate id {}", quote_text(ids[i])));
  }
}

// Records the failure and returns nothing, so callers can go on and gather further problems.
std::optional<Regex> compile_regex(Problems& problems, std::string_view path, std::string_view pattern) {
  auto compiled = Regex::compile(pattern);
  if (!compiled) {
    push_problem(problems, std::string(path), fmt::format("invalid regex: {}", compiled.error()));
    return std::nullopt;
  }
  return std::move(*compiled);
}

urls::url placeholder_url() { return urls::url("http://refused-url.invalid/"); }

urls::url validate_url(Problems& problems, std::string_view path, std::string_view text) {
  auto parsed = urls::parse_absolute_uri(text);
  if (!parsed) {
    // The parser's own words, except for a text without a scheme.
    auto reference = urls::parse_uri_reference(text);
    // "example.com/api" is a valid relative reference, so it gets the clearer wording; text that
    // fails both parses keeps the first parser's error.
    const std::string why = reference && !reference->has_scheme() ? std::string("relative URL without a base")
                                                                  : parsed.error().message();
    push_problem(problems, std::string(path), fmt::format("{} is not a URL: {}", quote_text(text), why));
    return placeholder_url();
  }
  if (parsed->scheme_id() != urls::scheme::http && parsed->scheme_id() != urls::scheme::https) {
    push_problem(problems, std::string(path), fmt::format("{} must be an http or https URL", quote_text(text)));
    return placeholder_url();
  }
  // Makes an owning copy; the parse result is only a view into text.
  urls::url url(*parsed);
  url.normalize_scheme();
  return url;
}

// A rule may match through any one of its patterns, so a placeholder is accepted only if each
// group set defines it. With sets {a, b} and {a}, {a} passes and {b} is reported. A name used
// twice in one event is reported twice.
void check_emit_groups(Problems& problems, std::string_view rule_path, std::span<const EventTemplate> emit,
                       std::span<const GroupSet> groups) {
  for (std::size_t k = 0; k < emit.size(); ++k)
    for (const std::string& name : templates::placeholders(emit[k])) {
      // Without this start value an empty list of sets would let each name through, since the loop
      // below would have nothing to refuse.
      bool passes = !groups.empty();
      for (const auto& set : groups) passes = passes && set.contains(name);
      if (!passes)
        push_problem(problems, fmt::format("{}.emit[{}]", rule_path, k),
                     fmt::format("uses {{{}}} but not every pattern defines a named group (?<{}>...)", name, name));
    }
}

namespace {

// The views point into entries, so they must be used before the ids are moved out. Callers here
// run check_ids() first and only then move the entries into their validators.
template <class T>
std::vector<std::string_view> ids_of(const std::vector<T>& entries) {
  std::vector<std::string_view> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

}  // namespace

Detection validate_detection(RawDetection raw, std::string_view prefix, Problems& problems) {
  // An empty list is a problem, but the remaining checks still run and a Detection is still
  // returned.
  if (raw.processes.empty())
    push_problem(problems, fmt::format("{}.processes", prefix), "list at least one executable name");
  for (std::size_t n = 0; n < raw.processes.size(); ++n) {
    const std::string& name = raw.processes[n];
    // Both separators are refused on each platform, so a path such as "bin/game.exe" is caught as
    // well as a blank name.
    if (is_blank(name) || name.find_first_of("/\\") != std::string::npos)
      push_problem(problems, fmt::format("{}.processes[{}]", prefix, n),
                   fmt::format("{} must be a bare executable file name", quote_text(name)));
  }
  // The process names are moved only now because the messages above quote them.
  Detection out{std::move(raw.processes), std::move(raw.window_classes), std::nullopt, raw.steam_app_id};
  // A pattern that does not compile leaves window_title unset, just as if none had been given; the
  // recorded problem is the only difference.
  if (raw.window_title) out.window_title = compile_regex(problems, fmt::format("{}.window_title", prefix), *raw.window_title);
  return out;
}

std::optional<LogRule> validate_log_rule(RawLogRule raw, std::string_view source_path, std::size_t index,
                                         Problems& problems) {
  const std::string rule_path = fmt::format("{}.rules[{}]", source_path, index);
  if (raw.emit.empty()) push_problem(problems, rule_path + ".emit", "add at least one event");
  auto pattern = compile_regex(problems, rule_path + ".pattern", raw.pattern);
  // Without a compiled pattern there are no group names to compare, so the emit check is skipped
  // instead of reporting each placeholder as undefined.
  if (!pattern) return std::nullopt;
  // check_emit_groups() takes a list of sets; a log rule has one pattern, hence one element. The
  // names are copied before the pattern is moved into the result.
  const GroupSet groups[] = {pattern->named_groups()};
  check_emit_groups(problems, rule_path, raw.emit, groups);
  return LogRule{std::move(raw.id), std::move(*pattern), std::move(raw.emit)};
}

LogSource validate_log_source(RawLogSource raw, std::size_t index, Problems& problems) {
  const std::string p = fmt::format("sources.log[{}]", index);
  if (is_blank(raw.path)) push_problem(problems, p + ".path", "must not be empty");
  if (raw.rules.empty()) push_problem(problems, p + ".rules", "add at least one rule");
  const auto rule_ids = ids_of(raw.rules);
  // Has to run before the loop below, which moves the rules that rule_ids points into.
  check_ids(problems, p + ".rules", rule_ids);
  LogSource out{std::move(raw.id), std::move(raw.path), raw.from, from_millis(raw.poll_interval_ms), std::nullopt, {}};
  if (raw.file_regex) out.file_regex = compile_regex(problems, p + ".file_regex", *raw.file_regex);
  // Rules that fail to compile are left out of the result, so later positions shift, but m still
  // numbers the problems by place in the source list.
  for (std::size_t m = 0; m < raw.rules.size(); ++m)
    if (auto rule = validate_log_rule(std::move(raw.rules[m]), p, m, problems)) out.rules.push_back(std::move(*rule));
  // The interval was already converted above. An out-of-range value is reported, not clamped, and
  // remains in the returned source.
  check_ms_range(problems, p + ".poll_interval_ms", raw.poll_interval_ms, 10, 10000);
  return out;
}

AutoClip validate_auto_clip(RawAutoClip raw, std::size_t index, Problems& problems) {
  const std::string a = fmt::format("auto_clip[{}]", index);
  // Null for other trigger kinds. It points into raw.trigger, so its last use must come before the
  // trigger is moved in the return statement.
  const auto* streak = std::get_if<AutoClipTrigger::KillStreak>(&raw.trigger.value);
  if (streak && streak->min == 0) push_problem(problems, a + ".trigger.min", "must be at least 1");
  // The title may use {streak}, and only with a kill streak trigger. Other names are reported one
  // by one, since a clip title is not filled from a pattern's named groups.
  for (const auto& part : raw.title.parts)
    if (part.kind == templates::TemplatePart::Kind::capture && !(streak && part.text == "streak"))
      push_problem(problems, a + ".title", fmt::format("{{{}}} is not available for this trigger", part.text));
  check_ms_range(problems, a + ".pre_ms", raw.pre_ms, 0, 120000);
  check_ms_range(problems, a + ".post_ms", raw.post_ms, 0, 60000);
  return AutoClip{std::move(raw.id), std::move(raw.title), std::move(raw.trigger), from_millis(raw.pre_ms),
                  from_millis(raw.post_ms)};
}

// Hands back the same list unchanged, by reference, so it must not outlive the argument. The
// problem path names the list without an index, and a rule with both fields blank gives one
// problem.
const std::vector<RawNameRule>& validate_name_rules(std::string_view list_path, const std::vector<RawNameRule>& rules,
                                                    Problems& problems) {
  for (const auto& rule : rules)
    if (is_blank(rule.contains) || is_blank(rule.name))
      push_problem(problems, std::string(list_path), "contains and name must not be empty");
  return rules;
}

ValidatedKnownGame validate_known_game(RawKnownGame raw, std::size_t index, Problems& problems) {
  // Checks the id's form only; a single entry cannot show whether another one has the same id.
  if (!is_valid_id(raw.id))
    push_problem(problems, fmt::format("game[{}].id", index),
                 fmt::format("{} must be lowercase letters, digits and dashes", quote_text(raw.id)));
  if (is_blank(raw.name)) push_problem(problems, fmt::format("game[{}].name", index), "must not be empty");
  Detection detection = validate_detection(std::move(raw.detection), fmt::format("game[{}].detection", index), problems);
  return {std::move(raw.id), std::move(raw.name), std::move(detection)};
}

namespace {

VisionSettings validate_vision(RawVision raw, const std::filesystem::path& dir, Problems& problems,
                               std::uint64_t catalog_pixels_left) {
  VisionSettings out;
  out.fps = raw.fps;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(raw.fps > 0 && raw.fps <= 60))
    push_problem(problems, "vision.fps", fmt::format("{} must be in (0, 60]", plain_float(raw.fps)));
  if (raw.reference.width == 0 || raw.reference.height == 0)
    push_problem(problems, "vision.reference", "width and height must be positive");
  // A zero side becomes 1, so the steps below get non-zero dimensions even after the problem was
  // recorded: 0x1080 continues as 1x1080.
  out.reference = {raw.reference.width ? raw.reference.width : 1, raw.reference.height ? raw.reference.height : 1};
  // Tests the corrected size, so a zero in one side does not hide an oversized other side.
  if (!fits_largest_screen(out.reference))
    push_problem(problems, "vision.reference",
                 fmt::format("{}x{} is larger than the largest screen, {}x{}", out.reference.width, out.reference.height,
                             kLargestScreen.width, kLargestScreen.height));
  out.ocr_languages = std::move(raw.ocr_languages);

  const auto region_ids = ids_of(raw.regions);
  check_ids(problems, "vision.regions", region_ids);
  for (std::size_t n = 0; n < raw.regions.size(); ++n)
    out.regions.push_back(validate_region(std::move(raw.regions[n]), n, problems));

  const auto template_ids = ids_of(raw.templates);
  check_ids(problems, "vision.templates", template_ids);
  // One object serves the whole loop, so the templates share the same pixel allowance instead of
  // getting a fresh one each. It takes the corrected reference size.
  TemplateFiles files(out.reference, catalog_pixels_left);
  // A template that cannot be loaded is dropped, with n still counting positions in the raw list.
  for (std::size_t n = 0; n < raw.templates.size(); ++n)
    if (auto t = load_template(std::move(raw.templates[n]), n, dir, files, problems)) out.templates.push_back(std::move(*t));

  const auto rule_ids = ids_of(raw.rules);
  check_ids(problems, "vision.rules", rule_ids);
  if (raw.rules.empty()) push_problem(problems, "vision.rules", "add at least one rule");
  // Collected from the complete raw list before the loop moves rules out of it, so a rule can be
  // checked against scenes emitted by rules further down.
  const std::set<std::string> scenes = vision::emitted_scenes(raw.rules);
  // Rules come last because they are checked against the regions and templates already accepted
  // into out.
  for (std::size_t n = 0; n < raw.rules.size(); ++n)
    if (auto rule = validate_vision_rule(std::move(raw.rules[n]), n, out.regions, out.templates, scenes,
                                         out.reference, problems))
      out.rules.push_back(std::move(*rule));
  return out;
}

}  // namespace

// Checks continue after a problem and a Pack is returned either way, so callers must look at
// problems to learn whether it was accepted. Raw values are moved piece by piece into the result,
// and the checks that quote or compare a value come before its move.
Pack validate_pack(RawPack raw, const std::filesystem::path& dir, Problems& problems,
                   std::uint64_t catalog_pixels_left) {
  // An unsupported schema is recorded like other problems and does not stop the remaining checks.
  if (raw.schema != 1)
    push_problem(problems, "schema", fmt::format("unsupported schema {} (this build reads {})", raw.schema, 1));
  if (!is_valid_id(raw.game.id))
    push_problem(problems, "game.id", fmt::format("{} must be lowercase letters, digits and dashes", quote_text(raw.game.id)));
  if (is_blank(raw.game.name)) push_problem(problems, "game.name", "must not be empty");
  Pack pack;
  pack.detection = validate_detection(std::move(raw.detection), "detection", problems);
  check_ms_range(problems, "events.streak_window_ms", raw.events.streak_window_ms, 1000, 120000);
  check_ms_range(problems, "events.dedupe_window_ms", raw.events.dedupe_window_ms, 0, 30000);

  // A reference, so the moves below empty the members of raw.sources itself.
  RawSources& sources = raw.sources;
  if (sources.cs2_gsi) {
    // Port 0 would ask the system for an arbitrary port, which a fixed setting in the game's own
    // config could not follow.
    if (sources.cs2_gsi->port == 0)
      push_problem(problems, "sources.cs2_gsi.port", "must be a fixed port; the game config points at it");
    pack.sources.cs2_gsi = Cs2Gsi{sources.cs2_gsi->port, std::move(sources.cs2_gsi->map_names)};
  }
  if (sources.lol_live_client) {
    auto& lol = *sources.lol_live_client;
    // A refused base URL still yields a client, holding the placeholder address, so the interval
    // below is checked in the same run.
    LolLiveClient client{validate_url(problems, "sources.lol_live_client.base_url", lol.base_url),
                         from_millis(lol.poll_interval_ms), std::move(lol.map_names), std::move(lol.mode_names)};
    check_ms_range(problems, "sources.lol_live_client.poll_interval_ms", lol.poll_interval_ms, 10, 10000);
    pack.sources.lol_live_client = std::move(client);
  }
  // These views point into sources.log, so the duplicate check must finish before the loop moves
  // its entries.
  const auto log_ids = ids_of(sources.log);
  check_ids(problems, "sources.log", log_ids);
  for (std::size_t n = 0; n < sources.log.size(); ++n)
    pack.sources.log.push_back(validate_log_source(std::move(sources.log[n]), n, problems));

  if (raw.vision) pack.vision = validate_vision(std::move(*raw.vision), dir, problems, catalog_pixels_left);

  // Still correct after the moves above: moving out of an optional's content leaves the optional
  // engaged, and moving elements leaves the vector's size unchanged. A source that was given but
  // had problems therefore counts as present and does not cause this extra message.
  if (!sources.cs2_gsi && !sources.lol_live_client && sources.log.empty() && !raw.vision)
    push_problem(problems, "sources", "the pack enables no event source (sources.*, or a [vision] section)");

  const auto clip_ids = ids_of(raw.auto_clip);
  check_ids(problems, "auto_clip", clip_ids);
  for (std::size_t n = 0; n < raw.auto_clip.size(); ++n)
    pack.auto_clip.push_back(validate_auto_clip(std::move(raw.auto_clip[n]), n, problems));

  // Binds a reference to the optional and tests it in one step, so the block is skipped when the
  // section is absent.
  if (auto& z = raw.enrichment.zenthra_leaderboard) {
    if (is_blank(z->leaderboard))
      push_problem(problems, "enrichment.zenthra_leaderboard.leaderboard", "must not be empty");
    urls::url base = validate_url(problems, "enrichment.zenthra_leaderboard.base_url", z->base_url);
    pack.enrichment.zenthra_leaderboard = ZenthraLeaderboard{std::move(base), std::move(z->leaderboard),
                                                             std::move(z->platform)};
  }
  if (auto& c = raw.enrichment.corvane_rounds) {
    // Called for the problems it records; the returned reference is not needed because the whole
    // section is moved in one piece below.
    validate_name_rules("enrichment.corvane_rounds.maps", c->maps, problems);
    validate_name_rules("enrichment.corvane_rounds.modes", c->modes, problems);
    pack.enrichment.corvane_rounds = std::move(*c);
  }

  pack.dir = dir;
  // The id and name are moved at the very end, after the checks above have read and quoted them.
  pack.id = std::move(raw.game.id);
  pack.name = std::move(raw.game.name);
  // The first setting is left unset; the two windows are stored as given, even if a range problem
  // was recorded for them.
  pack.events = EventSettings{std::nullopt, from_millis(raw.events.streak_window_ms),
                              from_millis(raw.events.dedupe_window_ms)};
  return pack;
}

}  // namespace ovist_events::pack::load
