import { useEffect, useRef, useState } from "react";
import type { KeyModifier, PcSettings, Problem, RecorderStatus, RecordingMode, StorageSettings } from "@halvane/protocol";
import { activeProblem, hotkeyKeeps, keepsText, problemHint, problemTitle, saveKeysText } from "../../lib/recorder";
import { CPU_ENCODING_COST, CPU_ENCODING_LABEL } from "../../lib/encoder";
import { NO_ENCODER_CAUSE, NO_ENCODER_TITLE, UseCpuForNow } from "../../components/no-encoder";
import { useApp, useHost, useStore } from "../../page/context";
import { platformTexts } from "../../lib/platform-texts";
import { capOptions, connected, drivesOf, driveLetterOf, LOW_SPACE, newFolderId, primaryDrive, samePath, volumesOf, withLibraryFolder } from "../../lib/folders";
import {
  BETWEEN_GAMES,
  MODES,
  MODE_COPY,
  QUALITY_LABEL,
  betweenGames,
  captureCost,
  estimateEncoder,
  modeDetail,
  primaryScreen,
  withRecording,
} from "../../lib/capture";
import { gamesLede, saveConflict, savedClipSeconds, tryHotkeyNote, withSaveHotkey, type StorageChoice } from "../../lib/first-run";
import { formatBytes, formatHotkey, hotkeyParts } from "../../lib/format";
import { effectiveBindings, freeAlternative, modifierLabel, modifierOf, withBindings } from "../../lib/hotkeys";
import { gameChoices, installedDetail, setGameEnabled, type InstalledGame } from "../../lib/installed-games";
import { trackRows } from "../../lib/tracks";
import { BOX_KEEP_DAYS } from "../../state/store";
import { Button, CheckMark, ProblemIcon, Tag, Toggle, ToggleRow } from "../../ui/controls";
import { Icon } from "../../ui/icons";
import { Select } from "../../ui/menu";
import { GameIcon } from "../../ui/pictures";
import { FolderPick } from "../../settings/folder-pick";
import { acceleratorOf, KeyCaps } from "../../settings/hotkey-field";
import { AudioMeter } from "../../settings/meters";
import { RadioCard, RowButton, SettingRow } from "../../settings/rows";
import { KeepSessionsRow } from "../../settings/sections/CapturePage";
import { useAddGame } from "../../settings/sections/GamesPage";
import { pairingMeta } from "../../settings/sections/PcsPage";
import { CLOUD_UNAVAILABLE } from "../../settings/sign-in-prompt";
import { SpeedTestDialog } from "../../settings/speed-test";
import type { PairingCode } from "../../lib/account/records";
import { usePcs } from "../../page/account";

// The pages of the first-run welcome, one a step.

export type BoxKeep = keyof typeof BOX_KEEP_DAYS;
type Update = (change: (s: PcSettings) => PcSettings) => void;

const KEEP_OPTIONS: { value: BoxKeep; label: string }[] = [
  { value: "everything", label: "Everything" },
  { value: "days90", label: "90 days" },
  { value: "days30", label: "30 days" },
];

export function RoleStep({
  settings,
  update,
  box,
  onBox,
  keep,
  onKeep,
}: {
  settings: PcSettings;
  update: Update;
  box: boolean;
  onBox: (box: boolean) => void;
  keep: BoxKeep;
  onKeep: (keep: BoxKeep) => void;
}) {
  const host = useHost();
  const disk = useApp((s) => s.status?.disk ?? null);
  return (
    <>
      <h1>What will this PC do?</h1>
      <div role="radiogroup" aria-label="What this PC does" className="radio-cards welcome-cards">
        <RadioCard checked={!box} title="Record my games" detail="Capture, clip and keep recordings on this PC" onChoose={() => onBox(false)} />
        <RadioCard
          checked={box}
          title="Be a storage box"
          detail="Keep recordings from your gaming PCs · no capture here"
          meta={disk ? `${formatBytes(disk.free)} free` : undefined}
          onChoose={() => onBox(true)}
        />
      </div>
      {box ? (
        <>
          <SettingRow label="Store in" detail={settings.disk.libraryDir}>
            <FolderPick
              title="Where this storage box keeps recordings"
              placeholder={platformTexts(host.platform).folderExamples.storageBox}
              inputLabel="Storage folder"
              defaultPath={settings.disk.libraryDir}
              local
              trigger={(open) => (
                <Button size="sm" onClick={open}>
                  Change
                </Button>
              )}
              onPick={(path) => update((s) => ({ ...s, disk: { ...withLibraryFolder(s.disk, path, newFolderId()), libraryDir: path } }))}
            />
          </SettingRow>
          <SettingRow label="Keep">
            <Select label="Keep" value={keep} options={KEEP_OPTIONS} onChange={onKeep} />
          </SettingRow>
          <BoxPairing />
        </>
      ) : null}
    </>
  );
}

/**
 * The storage box's pairing code, asked for each time the box is chosen. Signed out there is none
 * to ask for; while the cloud is checked or the code is on its way the card says so, and a code
 * that couldn't be made can be asked for again. Only a shown code has a gaming PC to wait for.
 * A build without a cloud pairs nothing, and the card says what the box does there.
 */
function BoxPairing() {
  const cloud = useApp((s) => s.cloud.type);
  if (cloud === "unavailable")
    return (
      <div className="pairing-card" role="group" aria-label="Pairing">
        <p>{CLOUD_UNAVAILABLE} Gaming PCs pair with a storage box through it.</p>
        <span className="setting-detail">This PC keeps the recordings in its folder and records nothing itself.</span>
      </div>
    );
  return <CloudPairing />;
}

function CloudPairing() {
  const store = useStore();
  const cloud = useApp((s) => s.cloud.type);
  const signedIn = cloud === "signedIn";
  const now = useApp((s) => s.now);
  const [code, setCode] = useState<PairingCode | null>(null);
  const [asking, setAsking] = useState<"waiting" | "failed">("waiting");
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    setAsking("waiting");
    void store.cloud.createPairingCode().then((made) => {
      if (!live) return;
      setCode(made);
      if (!made) setAsking("failed");
    });
    return () => {
      live = false;
    };
  }, [signedIn, store, attempt]);
  const failed = cloud === "error" || (signedIn && !code && asking === "failed");
  const expired = code !== null && code.expiresAt <= now;
  const meta = code ? pairingMeta(code, now) : failed ? "Couldn't create a pairing code" : signedIn || cloud === "loading" ? "Creating a code" : "Sign in to get a code";
  return (
    <div className="pairing-card" role="group" aria-label="Pairing code">
      <p>On your gaming PC, open Settings · Manage PCs · Pair a device and type</p>
      <b className="pairing-code tabular">{code?.code ?? "······"}</b>
      <span className="setting-detail">
        {meta}
        {failed && signedIn ? (
          <>
            {" · "}
            <Button size="xs" variant="quiet" onClick={() => setAttempt((n) => n + 1)}>
              Try again
            </Button>
          </>
        ) : null}
      </span>
      {code && !expired ? <span className="setting-detail">Waiting for your gaming PC…</span> : null}
    </div>
  );
}

export function RecordingStep({ settings, update, picked, onPick }: { settings: PcSettings; update: Update; picked: RecordingMode | null; onPick: (mode: RecordingMode) => void }) {
  const encoder = useApp((s) => estimateEncoder(s.status));
  const monitors = useApp((s) => s.monitors);
  const disk = useApp((s) => s.status?.disk ?? null);
  const store = useStore();
  useEffect(() => store.refreshMonitors(), [store]);
  const recording = settings.capture.recording ?? null;
  if (!recording)
    return (
      <>
        <h1>How should Halvane record?</h1>
        <p className="welcome-lede">Update Halvane on this PC to choose.</p>
      </>
    );
  const cost = captureCost(settings, encoder, primaryScreen(monitors));
  return (
    <>
      <h1>How should Halvane record?</h1>
      <p className="welcome-lede">{formatHotkey(settings.hotkeys.saveReplay)} saves a clip either way.</p>
      <div role="radiogroup" aria-label="How Halvane records" className="radio-cards welcome-cards">
        {MODES.map((mode) => (
          <RadioCard
            key={mode}
            checked={picked === mode}
            title={MODE_COPY[mode].label}
            detail={modeDetail(mode, settings.capture.buffer)}
            meta={mode === "replayBuffer" ? `${formatBytes(cost.buffer)} while you play` : `${formatBytes(cost.fullSessionHour)} per hour`}
            onChoose={() => {
              onPick(mode);
              update((s) => (s.capture.recording ? withRecording(s, { ...s.capture.recording, mode }) : s));
            }}
          />
        ))}
      </div>
      {picked === "fullSessions" ? (
        <KeepSessionsRow settings={settings} update={update} cost={cost} disk={disk} />
      ) : null}
      <SettingRow label="Between games" detail="When no game runs">
        <Select
          label="Between games"
          value={recording.betweenGames.type}
          options={[...BETWEEN_GAMES]}
          onChange={(choice) =>
            update((s) => (s.capture.recording ? withRecording(s, { ...s.capture.recording, betweenGames: betweenGames(choice, s.capture.recording.betweenGames) }) : s))
          }
        />
      </SettingRow>
      <p className="welcome-note">Sizes at {QUALITY_LABEL[settings.capture.quality]} quality. Both choices live in Settings · Capture &amp; encoding.</p>
    </>
  );
}

const NO_GAMES: readonly InstalledGame[] = [];

export function GamesStep() {
  const store = useStore();
  const host = useHost();
  const installed = useApp((s) => s.installedGames) ?? NO_GAMES;
  const scan = useApp((s) => s.installedScan);
  const account = useApp((s) => s.accountSettings);
  const add = useAddGame();
  useEffect(() => store.refreshInstalledGames(), [store]);
  const choices = gameChoices(installed, account);
  const lede = gamesLede(installed.length, scan);
  return (
    <>
      <h1>Which games should Halvane clip?</h1>
      {lede ? <p className="welcome-lede">{lede}</p> : null}
      {scan === "scanning" ? <div className="welcome-progress" role="progressbar" aria-label="Looking for games" /> : null}
      {installed.length === 0 && scan !== "scanning" ? (
        <div className="welcome-actions">
          {add ? (
            <Button variant="primary" onClick={add}>
              <Icon name="plus" size={12} /> Add a game…
            </Button>
          ) : null}
          {scan === "failed" ? (
            <Button variant="quiet" onClick={() => store.refreshInstalledGames()}>
              Try again
            </Button>
          ) : null}
        </div>
      ) : null}
      <div className="welcome-list">
        {choices.map(({ game, enabled }) => (
          <ToggleRow
            key={game.game}
            role="checkbox"
            checked={enabled}
            label={`Clip ${game.name}`}
            onChange={(on) => void store.updateAccountSettings((s) => setGameEnabled(s, game.game, on))}
          >
            <CheckMark checked={enabled} />
            <GameIcon id={game.game} name={game.name} size={24} radius={6} />
            <span className="setting-text">
              <span className="setting-label">
                {game.name} {game.launcher === "added" ? <Tag>Added</Tag> : null}
              </span>
              <span className="setting-detail">{installedDetail(game)}</span>
            </span>
          </ToggleRow>
        ))}
        {add && installed.length > 0 ? (
          <RowButton label="Add a game…" detail={platformTexts(host.platform).pickGame} onClick={add} />
        ) : null}
      </div>
      {account?.fullscreen?.enabled ? <p className="welcome-note">We also clip any game you play fullscreen.</p> : null}
    </>
  );
}

const HELD: readonly [KeyModifier, (e: KeyboardEvent) => boolean][] = [
  ["ctrl", (e) => e.ctrlKey],
  ["alt", (e) => e.altKey],
  ["shift", (e) => e.shiftKey],
  ["win", (e) => e.metaKey],
];

/** Why this PC can't record yet and what to do, as the Inbox's no-encoder page says it. */
function CantRecordYet({ status, problem, settings }: { status: RecorderStatus; problem: Problem; settings: PcSettings }) {
  const noEncoder = problem.type === "noHardwareEncoder";
  const cpu = status.cpuEncoder;
  return (
    <div className="welcome-alert" role="group" aria-label="Halvane can't record yet">
      <ProblemIcon />
      <span>
        <b>{noEncoder ? NO_ENCODER_TITLE : problemTitle(problem)}</b>
        <span className="setting-detail">{noEncoder ? NO_ENCODER_CAUSE : problemHint(problem, settings, status.disk?.path).text}</span>
        {noEncoder ? (
          <span className="setting-detail">{cpu ? `CPU encoding at ${CPU_ENCODING_LABEL} · ${CPU_ENCODING_COST}` : "No CPU encoder in this install · reinstall Halvane"}</span>
        ) : null}
      </span>
      {noEncoder ? <UseCpuForNow status={status} /> : null}
    </div>
  );
}

export function HotkeyStep({ settings, update }: { settings: PcSettings; update: Update }) {
  const store = useStore();
  const status = useApp((s) => s.status);
  const problem = activeProblem(status);
  const defaultSeconds = useApp((s) => s.prefs.defaultSaveSeconds);
  const [listening, setListening] = useState(false);
  const [held, setHeld] = useState<string[]>([]);
  const [changed, setChanged] = useState(false);
  const [tested, setTested] = useState<number | null>(null);
  const testedRef = useRef<number | null>(null);
  const hotkey = settings.hotkeys.saveReplay;
  const bindings = effectiveBindings(settings.hotkeys, settings.audio);
  const conflict = saveConflict(bindings);
  const fixable = freeAlternative(bindings) !== null;

  useEffect(
    () =>
      store.client.subscribe((event) => {
        const seconds = savedClipSeconds(event);
        if (seconds !== null && testedRef.current === null) {
          testedRef.current = seconds;
          setTested(seconds);
        }
      }),
    [store],
  );

  useEffect(() => {
    if (!listening) return;
    // The held modifiers as the keyboard names them.
    const heldOf = (e: KeyboardEvent) => HELD.filter(([, down]) => down(e)).map(([m]) => modifierLabel(m));
    const onDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        setListening(false);
        return;
      }
      setHeld(heldOf(e));
      if (modifierOf(e)) return;
      const accelerator = acceleratorOf(e);
      if (!accelerator) return;
      setListening(false);
      setChanged(true);
      update((s) => {
        const next = withSaveHotkey(effectiveBindings(s.hotkeys, s.audio), accelerator, defaultSeconds);
        return next ? { ...s, hotkeys: withBindings(s.hotkeys, next) } : s;
      });
    };
    const onUp = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      setHeld(heldOf(e).filter((m) => m !== modifierOf(e)));
    };
    window.addEventListener("keydown", onDown, true);
    window.addEventListener("keyup", onUp, true);
    return () => {
      window.removeEventListener("keydown", onDown, true);
      window.removeEventListener("keyup", onUp, true);
    };
  }, [listening, update, defaultSeconds]);

  const note =
    tested !== null && !listening ? (
      <>
        <Icon name="check" size={12} /> That works. A {tested} s test clip is in your Inbox.
      </>
    ) : listening ? (
      "Press the new keys. Esc cancels."
    ) : changed ? (
      `Saved. ${saveKeysText(settings)} now keeps ${keepsText(hotkeyKeeps(settings), "seconds")}.`
    ) : (
      tryHotkeyNote(status?.state, saveKeysText(settings))
    );

  return (
    <>
      <h1>Set your save hotkey</h1>
      {status && problem ? <CantRecordYet status={status} problem={problem} settings={settings} /> : null}
      <button
        type="button"
        className="welcome-hotkey"
        data-listening={listening ? "" : undefined}
        aria-label={`Save hotkey ${formatHotkey(hotkey)}, click to change`}
        onClick={() => {
          setHeld([]);
          testedRef.current = null;
          setTested(null);
          setListening(true);
        }}
      >
        {listening ? <KeyCaps parts={held.length ? [...held, "…"] : ["Press keys…"]} /> : <KeyCaps parts={hotkeyParts(hotkey)} />}
      </button>
      {conflict && !listening ? (
        <p className="conflict-line" role="status">
          <ProblemIcon /> {conflict.text}
          {fixable ? (
            <>
              {" · "}
              <button
                type="button"
                className="link-btn"
                onClick={() =>
                  update((s) => {
                    const moved = freeAlternative(effectiveBindings(s.hotkeys, s.audio));
                    return moved ? { ...s, hotkeys: withBindings(s.hotkeys, moved) } : s;
                  })
                }
              >
                Change ours
              </button>
            </>
          ) : null}
        </p>
      ) : null}
      <p className="welcome-note" role="status">
        {note}
      </p>
      <div className="welcome-list">
        <SettingRow label="Bookmark the moment">
          <KeyCaps parts={hotkeyParts(settings.hotkeys.bookmark)} />
        </SettingRow>
        <SettingRow label="Record full session">
          <KeyCaps parts={hotkeyParts(settings.hotkeys.toggleSession)} />
        </SettingRow>
        <SettingRow label="Open last clip">
          <KeyCaps parts={hotkeyParts(settings.hotkeys.openLastClip)} />
        </SettingRow>
      </div>
    </>
  );
}

export function AudioStep({ settings, update }: { settings: PcSettings; update: Update }) {
  const store = useStore();
  const host = useHost();
  const devices = useApp((s) => s.captureDevices);
  useEffect(() => store.ensureCaptureDevices(), [store]);
  const local = host.kind === "desktop";
  const rows = trackRows(settings.audio);
  const inputName = (device: string | null) => devices?.audioDevices?.find((d) => d.kind === "input" && d.id === device)?.name ?? null;
  const micOn = rows.some((r) => r.kind === "microphone" && r.enabled);
  const texts = (row: (typeof rows)[number]): [string, string] => {
    switch (row.kind) {
      case "game":
        return ["Game sound", "Only the game's own sound, nothing else"];
      case "voiceChat":
        return ["Voice chat", row.device ? `${row.device.replace(/\.exe$/i, "")} detected` : "Recorded separately from the game"];
      case "program":
        return [row.name, "Its own track"];
      case "microphone":
        return ["Your microphone", inputName(row.device) ?? "Your voice"];
      case "everythingElse":
        return ["Everything else", "Music, browser, notifications"];
    }
  };
  return (
    <>
      <h1>Pick what you want to hear</h1>
      <div className="welcome-list">
        {rows.map((row) => {
          const [label, detail] = texts(row);
          return (
            <SettingRow key={row.id} label={label} detail={detail}>
              {local && row.enabled ? <AudioMeter trackId={row.id} label={label} compact /> : null}
              <Toggle
                checked={row.enabled}
                label={`Record ${label.toLowerCase()}`}
                onChange={(enabled) => update((s) => ({ ...s, audio: { ...s.audio, tracks: s.audio.tracks.map((t) => (t.id === row.id ? { ...t, enabled } : t)) } }))}
              />
            </SettingRow>
          );
        })}
      </div>
      {micOn ? <p className="welcome-note">Say something to test your microphone</p> : null}
    </>
  );
}

const CLIP_DAYS = [7, 14, 30, 90];

export function StorageStep({
  settings,
  update,
  choice,
  onChoice,
  unwritable,
  onUnwritable,
}: {
  settings: PcSettings;
  update: Update;
  choice: StorageChoice;
  onChoice: (choice: StorageChoice) => void;
  unwritable: string | null;
  onUnwritable: (path: string | null) => void;
}) {
  const store = useStore();
  const host = useHost();
  const volumes = useApp((s) => s.volumes);
  const disk = useApp((s) => s.status?.disk ?? null);
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  // A build without a cloud can neither pair a storage box nor keep anything in the cloud.
  const withCloud = useApp((s) => s.cloud.type !== "unavailable");
  const clipRule = useApp((s) => s.prefs.storageRules.keep.clips.thisPc);
  const drive = primaryDrive(drivesOf(settings.disk, volumes));
  const status = drive?.status ?? null;
  const free = drive && status && connected(drive) ? status.free : (disk?.free ?? null);
  const total = status?.total ?? disk?.total ?? null;
  const folder = drive?.volume.path ?? settings.disk.libraryDir;
  const [opening, setOpening] = useState(0);
  const [testing, setTesting] = useState(false);
  const box = usePcs().find((p) => p.role === "storageBox" && !p.local) ?? null;

  const choose = (next: StorageChoice) => {
    onChoice(next);
    const placement: StorageSettings["placement"] = next === "storageBox" && box ? { type: "storageBox", deviceId: box.id } : { type: "local" };
    update((s) => ({ ...s, disk: { ...s.disk, placement }, cloud: { ...s.cloud, streamSessions: next === "cloud" && signedIn } }));
  };
  const pick = async (path: string) => {
    if (samePath(path, folder)) {
      onUnwritable(null);
      return;
    }
    const refused = await store.tryUpdatePcSettings((s) => ({ ...s, disk: withLibraryFolder(s.disk, path, newFolderId()) }));
    onUnwritable(refused === null ? null : path);
  };
  const setCap = (capBytes: number | null) =>
    update((s) => {
      const list = volumesOf(s.disk);
      const target = primaryDrive(list.map((volume) => ({ volume })))?.volume;
      if (!target) return s;
      return { ...s, disk: { ...s.disk, volumes: list.map((v) => (v.id === target.id ? { ...v, capBytes } : v)) } };
    });

  return (
    <>
      <h1>Where should recordings live?</h1>
      <div role="radiogroup" aria-label="Where recordings live" className="radio-cards welcome-cards">
        <RadioCard
          ownKeysOnly
          checked={choice === "thisPc"}
          title="This PC"
          detail={unwritable ?? folder}
          meta={
            <>
              {free !== null && !unwritable ? <span>{formatBytes(free)} free</span> : null}
              <FolderPick
                key={opening}
                title="Where Halvane keeps recordings"
                placeholder={platformTexts(host.platform).folderExamples.recordings}
                inputLabel="Recordings folder"
                submitLabel="Use this folder"
                defaultPath={folder}
                local
                trigger={(open) => (
                  <Button
                    size="xs"
                    onClick={(e) => {
                      e.stopPropagation();
                      choose("thisPc");
                      open();
                    }}
                  >
                    Change…
                  </Button>
                )}
                onPick={(path) => void pick(path)}
                onCancel={() => setOpening((n) => n + 1)}
              />
            </>
          }
          onChoose={() => choose("thisPc")}
        />
        {withCloud ? (
          <>
            <RadioCard
              checked={choice === "storageBox"}
              title="A storage box"
              detail={box ? `${box.name} keeps everything` : "Another PC at home keeps everything · pair it after setup"}
              meta="Free"
              onChoose={() => choose("storageBox")}
            />
            <RadioCard
              ownKeysOnly
              checked={choice === "cloud"}
              title="Halvane Cloud"
              detail={`Your clips go to the cloud${signedIn ? "" : " · sign in"}`}
              meta={
                <Button
                  size="xs"
                  variant="quiet"
                  onClick={(e) => {
                    e.stopPropagation();
                    setTesting(true);
                  }}
                >
                  Test my upload
                </Button>
              }
              onChoose={() => choose("cloud")}
            />
          </>
        ) : null}
      </div>
      {testing ? (
        <SpeedTestDialog onClose={() => setTesting(false)} onUseLimit={(uploadCapKbps) => update((s) => ({ ...s, cloud: { ...s.cloud, uploadCapKbps } }))} />
      ) : null}
      <div className="welcome-list">
        <SettingRow label="Use up to">
          <Select label="Use up to" value={drive?.volume.capBytes ?? null} options={capOptions(total)} onChange={setCap} />
        </SettingRow>
        <SettingRow label="Delete unstarred clips after">
          <Select
            label="Delete unstarred clips after"
            value={clipRule.type === "keep" ? clipRule.keepDays : null}
            options={[...CLIP_DAYS.map((d) => ({ value: d, label: `${d} days` })), { value: null, label: "Never" }]}
            onChange={(keepDays) =>
              store.updatePrefs((p) => ({
                ...p,
                storageRules: {
                  ...p.storageRules,
                  keep: { ...p.storageRules.keep, clips: { ...p.storageRules.keep.clips, thisPc: { type: "keep", keepDays, maxBytes: null } } },
                },
              }))
            }
          />
        </SettingRow>
      </div>
      {unwritable ? (
        <div className="welcome-alert" role="alert">
          <ProblemIcon />
          <span>
            <b>Couldn't save to this folder</b>
            <span className="setting-detail">
              {platformTexts(host.platform).system} doesn't let Halvane write to {unwritable}. Pick another folder.
            </span>
          </span>
        </div>
      ) : free !== null && free < LOW_SPACE ? (
        <div className="welcome-alert" role="status">
          <ProblemIcon />
          <span>
            <b>
              {driveLetterOf(folder)} has {formatBytes(free)} free
            </b>
            <span className="setting-detail">When it fills, we delete the oldest unstarred clips. Pick a folder on a bigger drive to keep more.</span>
          </span>
        </div>
      ) : null}
    </>
  );
}
