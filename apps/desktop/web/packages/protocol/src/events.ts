// What the recorder tells its clients without being asked: one tagged record for each change.
// The store applies them to its cache; the audio channel takes the levels and audio tests.

import { DerivativeKind, DerivativeOwner } from "./derivatives";
import { AudioTest, CloudLink, CorvaneLink, TrackLevel, UploadStatus } from "./devices";
import { Clip, GameEvent, InstalledGame, Job, MuteRange, MuteTarget, SegmentInfo, Session, Transfer } from "./library";
import { MediaTime, RecorderStatus } from "./records";
import { AccountSettings, HotkeyAction, PcSettings, Settings, VolumeStatus } from "./settings";
import * as w from "./wire/schema";

export const DaemonEvent = w.tagged("DaemonEvent", {
  status: { status: RecorderStatus },
  sessionUpdated: { session: Session },
  segmentSealed: { segment: SegmentInfo },
  gameEvent: { event: GameEvent },
  clipCreated: { clip: Clip },
  clipUpdated: { clip: Clip },
  clipsDeleted: { clipIds: w.array(w.string) },
  sessionsDeleted: { sessionIds: w.array(w.string) },
  jobUpdated: { job: Job },
  settingsChanged: { settings: Settings },
  openClip: { clipId: w.string },
  hotkeyAction: { action: HotkeyAction },
  transferUpdated: { transfer: Transfer },
  pcSettingsChanged: { settings: PcSettings },
  accountSettingsChanged: { settings: AccountSettings },
  cloudLinkChanged: { link: CloudLink },
  corvaneLinkChanged: { link: CorvaneLink },
  muteRangesChanged: { target: MuteTarget, ranges: w.array(MuteRange) },
  volumesChanged: { volumes: w.array(VolumeStatus) },
  installedGamesChanged: { games: w.array(InstalledGame), scanning: w.boolean },
  audioLevels: { tracks: w.array(TrackLevel) },
  audioTestUpdated: { test: AudioTest },
  derivativesUpdated: { owner: DerivativeOwner, kind: DerivativeKind, until: w.nullable(MediaTime) },
  uploadsChanged: { uploads: UploadStatus },
});
export type DaemonEvent = w.Infer<typeof DaemonEvent>;
