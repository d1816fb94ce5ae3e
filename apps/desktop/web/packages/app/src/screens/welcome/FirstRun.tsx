import { useState } from "react";
import type { RecordingMode } from "@halvane/protocol";
import { useApp, useHost, useNavigation, useStore } from "../../page/context";
import { parseRoute } from "../../page/routes";
import { usePcs } from "../../page/account";
import { STEP_LABEL, initialStorageChoice, stepsInUse, type StorageChoice, type FirstRunStep } from "../../lib/first-run";
import { Button } from "../../ui/controls";
import { Logo, Wordmark } from "../../ui/icons";
import { AudioStep, GamesStep, HotkeyStep, RecordingStep, RoleStep, StorageStep, type BoxKeep } from "./steps";
import "./welcome.css";

// The first-run welcome: the steps that set up this PC, each saved at once, then the library.

export function FirstRun({ step, then, brand = false }: { step: FirstRunStep; then?: string; brand?: boolean }) {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const settings = useApp((s) => s.pcSettings);
  const loaded = useApp((s) => s.pcSettings !== null && s.accountSettings !== null);
  const signedIn = useApp((s) => s.cloud.type === "signedIn");
  const hasBox = usePcs().some((p) => p.role === "storageBox" && !p.local);
  const [storage, setStorage] = useState<StorageChoice>(() => initialStorageChoice(store.getState().pcSettings, store.getState().cloud.type !== "unavailable"));
  const [box, setBox] = useState(false);
  const [keep, setKeep] = useState<BoxKeep>("everything");
  const [unwritable, setUnwritable] = useState<string | null>(null);
  const [mode, setMode] = useState<RecordingMode | null>(null);
  const [finishing, setFinishing] = useState(false);

  const steps = stepsInUse(host.kind === "desktop", step);
  const at = Math.max(0, steps.indexOf(step));
  const last = at === steps.length - 1;
  const asBox = step === "role" && box;
  const update = (change: Parameters<typeof store.updatePcSettings>[0]) => void store.updatePcSettings(change);

  const goTo = (next: FirstRunStep) => nav.set({ page: { name: "welcome", step: next, ...(then !== undefined ? { then } : {}) }, settings: null, pc: null, share: null }, false);
  const leave = () => {
    const target = then ? parseRoute(then) : null;
    if (target && target.page.name !== "welcome") nav.set(target, true);
    else nav.go({ name: "inbox", clipId: null }, true);
  };
  const finish = () => {
    store.finishFirstRun();
    leave();
    // What the storage choice still needs: pairing a box the account doesn't have yet, or the cloud.
    if ((storage === "storageBox" && !hasBox) || storage === "cloud") nav.layer({ settings: signedIn ? (storage === "cloud" ? "cloud" : "pcs") : "account", pc: null });
  };
  const finishAsBox = async () => {
    setFinishing(true);
    const done = await store.becomeStorageBox(null, keep);
    setFinishing(false);
    if (!done) return;
    store.finishFirstRun();
    store.toast({ title: "This PC is now a storage box", detail: "It runs in the tray" });
    leave();
  };

  // Continue waits for whatever the page shows as still loading.
  const primaryDisabled = !loaded || !settings || finishing || (step === "recording" && mode === null && settings.capture.recording != null) || (step === "storage" && storage === "thisPc" && unwritable !== null);
  const primary = asBox ? "Finish" : last ? "Start clipping" : "Continue";

  const shownSteps: { label: string; done: boolean; current: boolean }[] = asBox
    ? [
        { label: "Role", done: true, current: false },
        { label: "Pair", done: false, current: true },
      ]
    : steps.map((s, i) => ({ label: STEP_LABEL[s], done: i < at, current: i === at }));

  const body = (() => {
    if (!loaded || !settings) return <h1>Connecting to the recorder…</h1>;
    switch (step) {
      case "role":
        return <RoleStep settings={settings} update={update} box={box} onBox={setBox} keep={keep} onKeep={setKeep} />;
      case "games":
        return <GamesStep />;
      case "recording":
        return <RecordingStep settings={settings} update={update} picked={mode} onPick={setMode} />;
      case "hotkey":
        return <HotkeyStep settings={settings} update={update} />;
      case "audio":
        return <AudioStep settings={settings} update={update} />;
      case "storage":
        return <StorageStep settings={settings} update={update} choice={storage} onChoice={setStorage} unwritable={unwritable} onUnwritable={setUnwritable} />;
    }
  })();

  return (
    <div className="welcome">
      <header className="welcome-head">
        {brand ? (
          <span className="welcome-brand">
            <Logo size={18} />
            <Wordmark />
          </span>
        ) : null}
        <ol className="welcome-steps" aria-label="Setup steps">
          {shownSteps.map((s, i) => (
            <li key={s.label} aria-current={s.current ? "step" : undefined} data-done={s.done ? "" : undefined}>
              <span className="welcome-step-number">{s.done ? "✓" : i + 1}</span>
              {s.label}
            </li>
          ))}
        </ol>
      </header>
      <div className="welcome-body">{body}</div>
      <footer className="welcome-footer">
        <Button
          variant="quiet"
          onClick={finish}
        >
          Skip setup
        </Button>
        <span className="welcome-footer-buttons">
          {at > 0 ? <Button onClick={() => goTo(steps[at - 1]!)}>Back</Button> : null}
          <Button
            variant="primary"
            disabled={primaryDisabled}
            onClick={() => {
              if (asBox) void finishAsBox();
              else if (last) finish();
              else goTo(steps[at + 1]!);
            }}
          >
            {primary}
          </Button>
        </span>
      </footer>
    </div>
  );
}
