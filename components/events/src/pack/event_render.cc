// Rendering emit templates into observed kinds.
#include "events/pack/event_render.h"

namespace ovist_events::pack {
namespace {

namespace g = ovist_protocol::games;
using templates::Captures;
using templates::RenderError;
using Kind = engine::ObservationKind;
using Result = std::expected<Kind, RenderError>;

// An absent template stays absent; a present one must render.
template <class T, class F>
std::expected<std::optional<T>, RenderError> render_optional(const std::optional<F>& field, const Captures& captures) {
  if (!field) return std::optional<T>{};
  std::expected<T, RenderError> value = [&] {
    if constexpr (std::is_same_v<F, TextTemplate>) return templates::render_text(*field, captures);
    else return templates::render_number(*field, captures);
  }();
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

std::expected<g::MatchResult, RenderError> render_result(const ResultTemplate& t, const Captures& captures) {
  return std::visit(
      [&](const auto& r) -> std::expected<g::MatchResult, RenderError> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ResultTemplate::Placed>) {
          auto place = templates::render_number(r.place, captures);
          if (!place) return std::unexpected(std::move(place.error()));
          auto of = templates::render_number(r.of, captures);
          if (!of) return std::unexpected(std::move(of.error()));
          return g::MatchResult(g::Placed{*place, *of});
        } else {
          auto score = render_optional<std::string>(r.score, captures);
          if (!score) return std::unexpected(std::move(score.error()));
          if constexpr (std::is_same_v<R, ResultTemplate::Won>) return g::MatchResult(g::Won{std::move(*score)});
          else if constexpr (std::is_same_v<R, ResultTemplate::Lost>) return g::MatchResult(g::Lost{std::move(*score)});
          else return g::MatchResult(g::Draw{std::move(*score)});
        }
      },
      t.value);
}

}  // namespace

Result render(const EventTemplate& t, const Captures& captures) {
  using E = EventTemplate;
  namespace o = engine::observed;
  return std::visit(
      [&](const auto& e) -> Result {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::MatchStart>) {
          auto map = render_optional<std::string>(e.map, captures);
          if (!map) return std::unexpected(std::move(map.error()));
          auto mode = render_optional<std::string>(e.mode, captures);
          if (!mode) return std::unexpected(std::move(mode.error()));
          return Kind(o::MatchStart{std::move(*map), std::move(*mode)});
        } else if constexpr (std::is_same_v<T, E::MatchEnd>) {
          if (!e.result) return Kind(o::MatchEnd{});
          auto result = render_result(*e.result, captures);
          if (!result) return std::unexpected(std::move(result.error()));
          return Kind(o::MatchEnd{std::move(*result)});
        } else if constexpr (std::is_same_v<T, E::RoundStart>) {
          auto round = render_optional<std::uint32_t>(e.round, captures);
          if (!round) return std::unexpected(std::move(round.error()));
          return Kind(o::RoundStart{*round});
        } else if constexpr (std::is_same_v<T, E::RoundEnd>) {
          auto round = render_optional<std::uint32_t>(e.round, captures);
          if (!round) return std::unexpected(std::move(round.error()));
          return Kind(o::RoundEnd{*round, e.won});
        } else if constexpr (std::is_same_v<T, E::Kill>) {
          auto weapon = render_optional<std::string>(e.weapon, captures);
          if (!weapon) return std::unexpected(std::move(weapon.error()));
          return Kind(o::Kill{e.headshot.value_or(false), std::move(*weapon)});
        } else if constexpr (std::is_same_v<T, E::Assist>) {
          return Kind(o::Assist{});
        } else if constexpr (std::is_same_v<T, E::Death>) {
          return Kind(o::Death{});
        } else if constexpr (std::is_same_v<T, E::Objective>) {
          auto name = templates::render_text(e.name, captures);
          if (!name) return std::unexpected(std::move(name.error()));
          return Kind(o::Objective{std::move(*name)});
        } else if constexpr (std::is_same_v<T, E::Scene>) {
          return Kind(o::Scene{e.scene});
        } else {
          static_assert(std::is_same_v<T, E::Custom>);
          auto name = templates::render_text(e.name, captures);
          if (!name) return std::unexpected(std::move(name.error()));
          auto detail = render_optional<std::string>(e.detail, captures);
          if (!detail) return std::unexpected(std::move(detail.error()));
          return Kind(o::Custom{std::move(*name), std::move(*detail)});
        }
      },
      t.value);
}

}  // namespace ovist_events::pack
