// What capture is doing now, and why it may be paused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/games/game_ref.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"
#include "protocol/status/problem.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Whether a storage box accepts footage now.
enum class BufferState { open, paused };
// Pairs names with enumerators by position. StorageBox below sends the result as its "receiving"
// value.
constexpr auto json_enum_names(BufferState) { return json::EnumNames<2>{"BufferState", {"open", "paused"}}; }

// Three of the reasons say all there is to say with their tag and are json::Unit types; the other
// two carry a detail.
struct PauseReasonKinds {
  using User = json::Unit<"user">;
  using GameLostFocus = json::Unit<"gameLostFocus">;
  using Away = json::Unit<"away">;
  struct NeverCapture {
    std::string executable;
    static constexpr std::string_view kTag = "neverCapture";
    static constexpr auto fields() { return json::fields(json::field("executable", &NeverCapture::executable)); }
    bool operator==(const NeverCapture&) const = default;
  };
  struct Problem {
    // Needs the status:: prefix. Inside this struct the bare name Problem means the struct itself,
    // which can't hold a member of its own type.
    status::Problem problem;
    static constexpr std::string_view kTag = "problem";
    static constexpr auto fields() { return json::fields(json::field("problem", &Problem::problem)); }
    bool operator==(const Problem&) const = default;
  };
};

struct PauseReason : PauseReasonKinds,
                     json::Tagged<PauseReasonKinds::User, PauseReasonKinds::GameLostFocus, PauseReasonKinds::Away,
                                  PauseReasonKinds::NeverCapture, PauseReasonKinds::Problem> {
  static constexpr std::string_view kJsonName = "PauseReason";
  using Tagged::Tagged;
};

struct RecorderStateKinds {
  using WaitingForGame = json::Unit<"waitingForGame">;
  // Differs from Recording only in the tag and the last member: `window` here, `elapsed` there.
  // `game` may be none in both, and neither table marks it omit_if_none().
  struct Buffering {
    SessionId session_id;
    std::optional<games::GameRef> game;
    MediaTime window{};
    static constexpr std::string_view kTag = "buffering";
    static constexpr auto fields() {
      return json::fields(json::field("sessionId", &Buffering::session_id), json::field("game", &Buffering::game),
                          json::field("window", &Buffering::window));
    }
    bool operator==(const Buffering&) const = default;
  };
  struct Recording {
    SessionId session_id;
    std::optional<games::GameRef> game;
    MediaTime elapsed{};
    static constexpr std::string_view kTag = "recording";
    static constexpr auto fields() {
      return json::fields(json::field("sessionId", &Recording::session_id), json::field("game", &Recording::game),
                          json::field("elapsed", &Recording::elapsed));
    }
    bool operator==(const Recording&) const = default;
  };
  // Nests tagged values. A pause caused by a full disk is a "paused" state whose reason is tagged
  // "problem", and the problem inside that is tagged "diskFull" with its free and needed bytes.
  // Code that looks for the cause has to go through all three levels.
  struct Paused {
    PauseReason reason;
    static constexpr std::string_view kTag = "paused";
    static constexpr auto fields() { return json::fields(json::field("reason", &Paused::reason)); }
    bool operator==(const Paused&) const = default;
  };
  // Holds the problem directly, without a PauseReason between, so the same full disk is one level
  // less deep here than under Paused.
  struct Blocked {
    status::Problem problem;
    static constexpr std::string_view kTag = "blocked";
    static constexpr auto fields() { return json::fields(json::field("problem", &Blocked::problem)); }
    bool operator==(const Blocked&) const = default;
  };
  struct StorageBox {
    // Starts as open, so a box that takes no footage must be set to paused explicitly.
    BufferState receiving = BufferState::open;
    static constexpr std::string_view kTag = "storageBox";
    static constexpr auto fields() { return json::fields(json::field("receiving", &StorageBox::receiving)); }
    bool operator==(const StorageBox&) const = default;
  };
};

// Only the kinds named in this list can be a state. PauseReason is not among them: it reaches
// clients inside Paused.
struct RecorderState : RecorderStateKinds,
                       json::Tagged<RecorderStateKinds::WaitingForGame, RecorderStateKinds::Buffering,
                                    RecorderStateKinds::Recording, RecorderStateKinds::Paused,
                                    RecorderStateKinds::Blocked, RecorderStateKinds::StorageBox> {
  static constexpr std::string_view kJsonName = "RecorderState";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// PauseReason has its own declaration because it is a tagged type of its own, though a state
// carries it only as a member. Both codecs need their explicit instantiation in the library.
extern template struct TaggedCodec<status::PauseReason>;
extern template struct TaggedCodec<status::RecorderState>;
}  // namespace ovist_protocol::json
