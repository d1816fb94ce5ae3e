/*
 * Turns a rule's event template and the captures of its match into a concrete observation. The
 * template's alternative picks the observation type, and its fields are rendered one after
 * another. The first field that fails ends the work, and its error goes back to the caller
 * unchanged, so no half-filled observation gets out.
 */
#include "events/pack/event_render.h"

namespace ovist_events::pack {
namespace {

namespace games = ovist_protocol::games;
namespace observed = engine::observed;
using templates::Captures;
using templates::RenderError;

// Carries one rendered field, or the first error met on the way to it.
template <class T>
using Rendered = std::expected<T, RenderError>;

// Keeps two cases apart: a field the template leaves out gives an empty optional and is no error,
// while a field that is present but cannot be rendered is one.
Rendered<std::optional<std::string>> text(const std::optional<TextTemplate>& t, const Captures& captures) {
  if (!t) return std::optional<std::string>{};
  auto v = templates::render_text(*t, captures);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

// The counterpart of text() for numbers, with the same treatment of an absent field.
Rendered<std::optional<std::uint32_t>> number(const std::optional<NumberTemplate>& t, const Captures& captures) {
  if (!t) return std::optional<std::uint32_t>{};
  auto v = templates::render_number(*t, captures);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::uint32_t>(*v);
}

// Used for match ends only, and called only when the template has a result.
Rendered<games::MatchResult> result(const ResultTemplate& r, const Captures& captures) {
  return std::visit(
      [&](const auto& v) -> Rendered<games::MatchResult> {
        using V = std::decay_t<decltype(v)>;
        // A placing needs both numbers, so they are rendered directly and not through number(),
        // which would let one be absent.
        if constexpr (std::is_same_v<V, ResultTemplate::Placed>) {
          auto place = templates::render_number(v.place, captures);
          if (!place) return std::unexpected(std::move(place.error()));
          auto of = templates::render_number(v.of, captures);
          if (!of) return std::unexpected(std::move(of.error()));
          return games::MatchResult(games::Placed{*place, *of});
        } else {
          // The three other outcomes differ only in their type, so the score is rendered once for
          // them.
          auto score = text(v.score, captures);
          if (!score) return std::unexpected(std::move(score.error()));
          // For a given V just one of these branches is compiled, so the score is moved once. A
          // new outcome needs its own branch here, or the lambda would end without a return.
          if constexpr (std::is_same_v<V, ResultTemplate::Won>) return games::MatchResult(games::Won{std::move(*score)});
          if constexpr (std::is_same_v<V, ResultTemplate::Lost>) return games::MatchResult(games::Lost{std::move(*score)});
          if constexpr (std::is_same_v<V, ResultTemplate::Draw>) return games::MatchResult(games::Draw{std::move(*score)});
        }
      },
      r.value);
}

}  // namespace

// Each branch is chosen at compile time by the alternative's type. The final branch takes whatever
// is not named before it, which is meant for Custom, so a new alternative needs a branch above it.
std::expected<engine::ObservationKind, RenderError> render(const EventTemplate& event, const Captures& captures) {
  using Out = std::expected<engine::ObservationKind, RenderError>;
  return std::visit(
      [&](const auto& e) -> Out {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, EventTemplate::MatchStart>) {
          auto map = text(e.map, captures);
          if (!map) return std::unexpected(std::move(map.error()));
          auto mode = text(e.mode, captures);
          if (!mode) return std::unexpected(std::move(mode.error()));
          return observed::MatchStart{std::move(*map), std::move(*mode)};
        } else if constexpr (std::is_same_v<E, EventTemplate::MatchEnd>) {
          // A match end without a result is still reported, with the result left empty.
          if (!e.result) return observed::MatchEnd{};
          auto r = result(*e.result, captures);
          if (!r) return std::unexpected(std::move(r.error()));
          return observed::MatchEnd{std::move(*r)};
        } else if constexpr (std::is_same_v<E, EventTemplate::RoundStart>) {
          auto round = number(e.round, captures);
          if (!round) return std::unexpected(std::move(round.error()));
          return observed::RoundStart{*round};
        } else if constexpr (std::is_same_v<E, EventTemplate::RoundEnd>) {
          auto round = number(e.round, captures);
          if (!round) return std::unexpected(std::move(round.error()));
          // Only the round number is rendered; won is a fixed value of the template and is copied
          // as it stands.
          return observed::RoundEnd{*round, e.won};
        } else if constexpr (std::is_same_v<E, EventTemplate::Kill>) {
          auto weapon = text(e.weapon, captures);
          if (!weapon) return std::unexpected(std::move(weapon.error()));
          // An unstated headshot is reported as false.
          return observed::Kill{e.headshot.value_or(false), std::move(*weapon)};
        } else if constexpr (std::is_same_v<E, EventTemplate::Assist>) {
          return observed::Assist{};
        } else if constexpr (std::is_same_v<E, EventTemplate::Death>) {
          return observed::Death{};
        } else if constexpr (std::is_same_v<E, EventTemplate::Objective>) {
          auto name = templates::render_text(e.name, captures);
          if (!name) return std::unexpected(std::move(name.error()));
          return observed::Objective{std::move(*name)};
        } else if constexpr (std::is_same_v<E, EventTemplate::Scene>) {
          // The scene name is copied literally, so captures have no effect on it.
          return observed::Scene{e.scene};
        } else {
          auto name = templates::render_text(e.name, captures);
          if (!name) return std::unexpected(std::move(name.error()));
          auto detail = text(e.detail, captures);
          if (!detail) return std::unexpected(std::move(detail.error()));
          return observed::Custom{std::move(*name), std::move(*detail)};
        }
      },
      event.value);
}

}  // namespace ovist_events::pack
