// The codecs of the settings records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/settings/account_settings.h"
#include "protocol/settings/audio_settings.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/settings/cloud_settings.h"
#include "protocol/settings/fullscreen_games.h"
#include "protocol/settings/game_settings.h"
#include "protocol/settings/overlay_settings.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/settings/pc_settings_mirror.h"
#include "protocol/settings/playback_channel.h"
#include "protocol/settings/playback_plan.h"
#include "protocol/settings/playback_reports.h"
#include "protocol/settings/playback_source.h"
#include "protocol/settings/privacy_settings.h"
#include "protocol/settings/sharing_settings.h"
#include "protocol/settings/sound_settings.h"
#include "protocol/settings/startup_settings.h"
#include "protocol/settings/storage_settings.h"

namespace ovist_protocol::json {

// An explicit instantiation compiles the codec's members here for the named type, so that type
// must be complete, with its header included above. A type whose header says `extern template` but
// which has no such line in any source file leaves its codec's out-of-line members unresolved at
// link time. Two such lines for one type break the rule of a single explicit instantiation per
// program.
template struct RecordCodec<settings::AccountSettings>;
// AppMatch holds one alternative at a time, which check_tracks reads with
// `get<ExecutableMatch>()`, so it goes through TaggedCodec; a type read field by field, such as
// AudioTrackSettings, goes through RecordCodec. The template named here must be the one its header
// declares.
template struct TaggedCodec<settings::AppMatch>;
template struct TaggedCodec<settings::AudioTrackSource>;
template struct RecordCodec<settings::AudioTrackSettings>;
template struct RecordCodec<settings::AudioSettings>;
template struct TaggedCodec<settings::VideoSourceSetting>;
template struct RecordCodec<settings::DesktopBufferSettings>;
// CaptureSettings holds a RecordingSettings, which holds a BetweenGames, and each has its own
// line. `extern template` stops the nested codec from being instantiated on use, so the outer
// record's line does not stand in for the inner one.
template struct TaggedCodec<settings::BetweenGames>;
template struct RecordCodec<settings::RecordingSettings>;
template struct RecordCodec<settings::CaptureSettings>;
template struct RecordCodec<settings::CloudSettings>;
template struct RecordCodec<settings::FullscreenGames>;
template struct RecordCodec<settings::GameSettings>;
template struct RecordCodec<settings::OverlaySettings>;
template struct RecordCodec<settings::PcSettings>;
template struct RecordCodec<settings::PcSettingsMirror>;
template struct TaggedCodec<settings::PlaybackChannelMessage>;
template struct RecordCodec<settings::PlaybackPiece>;
template struct RecordCodec<settings::PlaybackPlan>;
template struct RecordCodec<settings::PlaybackSignal>;
template struct RecordCodec<settings::PlaybackFailReport>;
template struct RecordCodec<settings::PlaybackProgress>;
template struct TaggedCodec<settings::PlaybackSource>;
template struct RecordCodec<settings::PrivacySettings>;
template struct RecordCodec<settings::SharingSettings>;
template struct RecordCodec<settings::SoundEvents>;
template struct RecordCodec<settings::SoundSettings>;
template struct RecordCodec<settings::StartupSettings>;
template struct RecordCodec<settings::StorageSettings>;
template struct RecordCodec<settings::ArchiveRule>;
template struct RecordCodec<settings::StorageRules>;

}  // namespace ovist_protocol::json
