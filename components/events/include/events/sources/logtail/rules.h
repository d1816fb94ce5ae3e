// What one log line yields: every rule of the source is tried in order, and each rule that finds
// its pattern in the line renders its emit templates with the pattern's named captures.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "events/engine/observation.h"
#include "events/pack/pack.h"

namespace ovist_events::sources::logtail {

// The observed kinds of `line`, in rule order and then template order. A template that cannot be
// rendered yields nothing and logs DEBUG "log rule matched but its event could not be rendered"
// {rule, error}; a pattern that hits its match limit does not match.
std::vector<engine::ObservationKind> observations_for_line(std::span<const pack::LogRule> rules, std::string_view line);

// Whether the file name is valid UTF-8 and the pattern is found anywhere in it.
bool matches_file_regex(const pack::Regex& pattern, std::string_view file_name);

}  // namespace ovist_events::sources::logtail
