// Emit templates of log and vision rules, and the result template of a match end: tagged
// values whose `type` names the variant.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "events/pack/template.h"

namespace ovist_events::pack {

using templates::NumberTemplate;
using templates::TextTemplate;

// Holds what a rule emits as data, its text and number fields unrendered until `render` fills them
// from the rule's captures. The variant alternative of an `EventTemplate` picks the event kind,
// and a match end may nest a `ResultTemplate` for its outcome. Equality covers the alternative
// too, so a won and a lost result with the same score differ.
struct ResultTemplate {
  struct Won {
    std::optional<TextTemplate> score;
    bool operator==(const Won&) const = default;
  };
  struct Lost {
    std::optional<TextTemplate> score;
    bool operator==(const Lost&) const = default;
  };
  struct Draw {
    std::optional<TextTemplate> score;
    bool operator==(const Draw&) const = default;
  };
  // Both numbers are required, unlike the optional scores above: 3 of 20 cannot be given as 3
  // alone.
  struct Placed {
    NumberTemplate place;
    NumberTemplate of;
    bool operator==(const Placed&) const = default;
  };
  std::variant<Won, Lost, Draw, Placed> value;
  bool operator==(const ResultTemplate&) const = default;
};

struct EventTemplate {
  struct MatchStart {
    std::optional<TextTemplate> map;
    std::optional<TextTemplate> mode;
    bool operator==(const MatchStart&) const = default;
  };
  struct MatchEnd {
    std::optional<ResultTemplate> result;
    bool operator==(const MatchEnd&) const = default;
  };
  struct RoundStart {
    std::optional<NumberTemplate> round;
    bool operator==(const RoundStart&) const = default;
  };
  struct RoundEnd {
    std::optional<NumberTemplate> round;
    // A fixed flag, not a template, so captures cannot decide it.
    std::optional<bool> won;
    bool operator==(const RoundEnd&) const = default;
  };
  struct Kill {
    // Has three states where `observed::Kill::headshot` has two, so rendering must settle an
    // absent value.
    std::optional<bool> headshot;
    std::optional<TextTemplate> weapon;
    bool operator==(const Kill&) const = default;
  };
  struct Assist {
    bool operator==(const Assist&) const = default;
  };
  struct Death {
    bool operator==(const Death&) const = default;
  };
  struct Objective {
    TextTemplate name;
    bool operator==(const Objective&) const = default;
  };
  struct Scene {
    std::string scene;  // plain text: braces mean nothing here
    bool operator==(const Scene&) const = default;
  };
  struct Custom {
    TextTemplate name;
    std::optional<TextTemplate> detail;
    bool operator==(const Custom&) const = default;
  };
  // Same order as `engine::ObservationKind`: index 4 is a kill in both. A default-made template is
  // a `MatchStart` without map or mode.
  std::variant<MatchStart, MatchEnd, RoundStart, RoundEnd, Kill, Assist, Death, Objective, Scene, Custom> value;
  bool operator==(const EventTemplate&) const = default;
};

}  // namespace ovist_events::pack
