// What the web interface sees of the updater: `UpdateState`, tagged by `type`, and the release
// line a check follows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_desktop::updater {

namespace json = ovist_protocol::json;

enum class UpdateChannel { stable, beta };
// The names stand in the enumerators' order. They reach beyond the web interface:
// Updates::check_package compares the channel's name with the channel word of the signed comment,
// so renaming one here refuses packages signed with the old name.
constexpr auto json_enum_names(UpdateChannel) { return json::EnumNames<2>{"UpdateChannel", {"stable", "beta"}}; }

// The kinds sit in a base of their own because UpdateState lists them as arguments of its other
// base, Tagged, where its own nested types couldn't be named yet. Inheriting them also makes
// UpdateState::Idle and the like valid names.
struct UpdateStateKinds {
  // Set when Updates is created without a usable configuration or install folder, and kept from
  // then on: check() returns it without asking the feed.
  struct Unavailable {
    std::string reason;
    static constexpr std::string_view kTag = "unavailable";
    static constexpr auto fields() { return json::fields(json::field("reason", &Unavailable::reason)); }
    bool operator==(const Unavailable&) const = default;
  };
  using Idle = json::Unit<"idle">;
  using Checking = json::Unit<"checking">;
  struct UpToDate {
    std::uint64_t checked_at = 0;
    static constexpr std::string_view kTag = "upToDate";
    static constexpr auto fields() { return json::fields(json::field("checkedAt", &UpToDate::checked_at)); }
    bool operator==(const UpToDate&) const = default;
  };
  // Carries the version's text alone; the release itself waits in Updates until download() takes
  // it.
  struct Available {
    std::string version;
    static constexpr std::string_view kTag = "available";
    static constexpr auto fields() { return json::fields(json::field("version", &Available::version)); }
    bool operator==(const Available&) const = default;
  };
  struct Downloading {
    std::string version;
    static constexpr std::string_view kTag = "downloading";
    static constexpr auto fields() { return json::fields(json::field("version", &Downloading::version)); }
    bool operator==(const Downloading&) const = default;
  };
  // While this is the state, check() returns it unchanged, so a later check can't replace the
  // package that waits for install().
  struct Ready {
    std::string version;
    static constexpr std::string_view kTag = "ready";
    static constexpr auto fields() { return json::fields(json::field("version", &Ready::version)); }
    bool operator==(const Ready&) const = default;
  };
  // Not final: a new check may start from here. After a failed download the release is still held,
  // so download() can try again; a failed install has dropped the package.
  struct Failed {
    std::string error;
    static constexpr std::string_view kTag = "failed";
    static constexpr auto fields() { return json::fields(json::field("error", &Failed::error)); }
    bool operator==(const Failed&) const = default;
  };
};

struct UpdateState : UpdateStateKinds,
                     json::Tagged<UpdateStateKinds::Unavailable, UpdateStateKinds::Idle, UpdateStateKinds::Checking, UpdateStateKinds::UpToDate,
                                  UpdateStateKinds::Available, UpdateStateKinds::Downloading, UpdateStateKinds::Ready, UpdateStateKinds::Failed> {
  static constexpr std::string_view kJsonName = "UpdateState";
  using Tagged::Tagged;
};

// `checkedAt` of a check that finished at `t`: whole milliseconds since the Unix epoch, 0 before it.
std::uint64_t checked_at(std::chrono::system_clock::time_point t);

}  // namespace ovist_desktop::updater

namespace ovist_protocol::json {
// Keeps each including file from instantiating the codec itself; update_state.cc holds the one
// instantiation they link to.
extern template struct TaggedCodec<ovist_desktop::updater::UpdateState>;
}  // namespace ovist_protocol::json
