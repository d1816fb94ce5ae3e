// The codecs of the game records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/games/detected_counts.h"
#include "protocol/games/game_event.h"
#include "protocol/games/game_ref.h"
#include "protocol/games/installed_game.h"
#include "protocol/games/kill_calibration.h"
#include "protocol/games/leaderboard_rank.h"
#include "protocol/games/match_result.h"
#include "protocol/games/match_summary.h"
#include "protocol/games/resolved.h"
#include "protocol/games/round_stats.h"
#include "protocol/games/server_match.h"

namespace ovist_protocol::json {

template struct RecordCodec<games::DetectedCounts>;
template struct TaggedCodec<games::GameEventKind>;
template struct RecordCodec<games::GameEvent>;
template struct RecordCodec<games::GameRef>;
template struct RecordCodec<games::InstalledIcon>;
template struct RecordCodec<games::InstalledGame>;
template struct RecordCodec<games::KillSample>;
template struct RecordCodec<games::KillCalibration>;
template struct RecordCodec<games::LeaderboardRank>;
template struct TaggedCodec<games::MatchResult>;
template struct RecordCodec<games::MatchSummary>;
template struct RecordCodec<games::Resolved>;
template struct RecordCodec<games::RoundStats>;
template struct RecordCodec<games::ServerMatch>;

}  // namespace ovist_protocol::json
