import { useState } from "react";
import { createRoot } from "react-dom/client";
import { Button, CheckMark, Checkbox, Segment, SegmentGroup, SwitchMark, Toggle, ToggleRow } from "@halvane/app/ui/controls";
import { RadioCard } from "@halvane/app/settings/rows";
import { ConfirmDialog, Dialog } from "@halvane/app/ui/dialog";
import { Select } from "@halvane/app/ui/menu";
import { motionToken } from "@halvane/app/ui/motion";
import { Thumbnail } from "@halvane/app/ui/pictures";
import { NO_THUMBNAIL } from "@halvane/app/lib/thumbnails";
import "@halvane/app/ui/theme.css";

// A page of kit pieces for the browser suite.

const WORDS = ["alpha", "bravo", "beta", "blue", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"];

function Kit() {
  const [confirm, setConfirm] = useState(false);
  const [confirmed, setConfirmed] = useState(0);
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  const [word, setWord] = useState("alpha");
  return (
    <div style={{ padding: 20, display: "flex", gap: 8 }}>
      <Button onClick={() => setConfirm(true)}>Open confirm</Button>
      <span data-testid="confirmed">{confirmed}</span>
      <Button onClick={() => setOuter(true)}>Open outer</Button>
      <div style={{ position: "fixed", bottom: 20, left: 300 }}>
        <Select label="Near the bottom" value={word} options={WORDS.map((w) => ({ value: w, label: w, ...(w === "echo" ? { disabled: "Not now" } : {}) }))} onChange={setWord} />
      </div>
      {confirm ? (
        <ConfirmDialog title="Delete everything?" confirm="Delete everything" danger typeToConfirm="delete" onClose={() => setConfirm(false)} onConfirm={() => setConfirmed((n) => n + 1)}>
          This cannot be undone.
        </ConfirmDialog>
      ) : null}
      {outer ? (
        <Dialog title="Outer" size="md" onClose={() => setOuter(false)}>
          <Button onClick={() => setInner(true)}>Open inner</Button>
          <Button>Something else</Button>
          {inner ? (
            <Dialog title="Inner" size="sm" onClose={() => setInner(false)}>
              <Button>Inside inner</Button>
            </Dialog>
          ) : null}
        </Dialog>
      ) : null}
    </div>
  );
}

/** Picture tiles without a picture, small to large. */
function Pictures() {
  const sizes: [number, number][] = [
    [40, 24],
    [56, 32],
    [102, 58],
    [400, 225],
  ];
  return (
    <div style={{ padding: 20, display: "flex", gap: 8, alignItems: "start" }}>
      {sizes.map(([w, h]) => (
        <div key={w} data-testid={`tile-${w}`}>
          <Thumbnail source={NO_THUMBNAIL} width={w} height={h} />
        </div>
      ))}
      <div data-testid="tile-deleted" style={{ width: 200 }}>
        <Thumbnail source={{ type: "deleted" }} width="100%" height={112} />
      </div>
    </div>
  );
}

/** Controls held in one state each, to be hovered and pressed. */
function Controls() {
  const keep = () => {};
  return (
    <div style={{ position: "fixed", top: 0, right: 0, padding: 20, display: "flex", flexDirection: "column", gap: 8, width: 320 }}>
      <div style={{ display: "flex", gap: 8 }}>
        <Toggle checked={false} label="Switch off" onChange={keep} />
        <Toggle checked label="Switch on" onChange={keep} />
        <Checkbox checked label="Box on" onChange={keep} />
      </div>
      <ToggleRow role="switch" checked label="Row with a switch on" onChange={keep}>
        <span style={{ width: 200 }}>Switch row</span>
        <SwitchMark checked />
      </ToggleRow>
      <ToggleRow role="checkbox" checked label="Row with a box on" onChange={keep}>
        <span style={{ width: 200 }}>Box row</span>
        <CheckMark checked />
      </ToggleRow>
      <div role="radiogroup" aria-label="Choices">
        <RadioCard checked={false} title="Radio card" onChoose={keep} />
      </div>
      <SegmentGroup label="Segments">
        <Segment pressed={false}>Segment</Segment>
        <Segment pressed>Chosen</Segment>
        <Segment pressed={false} disabled>
          Segment off
        </Segment>
      </SegmentGroup>
      <div style={{ display: "flex", gap: 8 }}>
        <Button variant="quiet" aria-disabled>
          Quiet off
        </Button>
        <Button aria-disabled>Secondary off</Button>
        <Button variant="primary" aria-disabled>
          Primary off
        </Button>
      </div>
    </div>
  );
}

(window as unknown as { motionToken: typeof motionToken }).motionToken = motionToken; // cast: a global this test or its kit puts on the page
createRoot(document.getElementById("root")!).render(
  <>
    <Kit />
    <Pictures />
    <Controls />
  </>,
);
