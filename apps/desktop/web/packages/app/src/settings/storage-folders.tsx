import { useState } from "react";
import type { StorageVolume } from "@halvane/protocol";
import { useApp, useHost, useStore } from "../page/context";
import {
  canStop,
  capOptions,
  connected,
  driveDetail,
  driveLetter,
  driveRoleText,
  drivesOf,
  isActive,
  moveTarget,
  newFolderId,
  newVolume,
  volumesOf,
  samePath,
  withChangedFolder,
  withRecordVolume,
  withStoppedFolder,
  withStoppedMove,
  type Drive,
} from "../lib/folders";
import { formatBytes, plural } from "../lib/format";
import { platformTexts } from "../lib/platform-texts";
import { Button, IconButton } from "../ui/controls";
import { Dialog } from "../ui/dialog";
import { Icon } from "../ui/icons";
import { Menu, MenuItem, Select, rectOf, type Rect } from "../ui/menu";
import { FolderPick } from "./folder-pick";
import { RadioCard } from "./rows";
import { usePcScope } from "./scope";

// The folders of the PC in the current scope: caps, the recording folder, adding, changing and
// retiring folders. Every edit replaces `disk.volumes` of the stored settings, never the reports.


export function StorageFolders() {
  const scope = usePcScope();
  const host = useHost();
  const store = useStore();
  const now = useApp((s) => s.now);
  const [changing, setChanging] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ drive: Drive; anchor: Rect } | null>(null);
  const [stopping, setStopping] = useState<Drive | null>(null);
  if (!scope.settings) return null;
  const drives = drivesOf(scope.settings.disk, scope.volumes);
  const local = scope.pc.isThisPc;
  const canOpen = local && host.kind === "desktop";
  const edit = (change: (volumes: StorageVolume[]) => StorageVolume[]) =>
    scope.update((s) => ({ ...s, disk: { ...s.disk, volumes: change(volumesOf(s.disk)) } }));

  return (
    <div className="folders">
      {drives.map((drive) => {
        const { volume, status } = drive;
        const path = volume.path;
        const active = isActive(volume);
        const retiring = volume.state?.type === "retiring" ? volume.state : null;
        const progress = status?.retiring;
        return (
          <div key={volume.id} className="folder" data-offline={connected(drive) ? undefined : ""}>
            <div className="folder-text">
              <div className="folder-head">
                {canOpen && connected(drive) ? (
                  <button type="button" className="folder-path link-btn" onClick={() => void store.openFolder(path)}>
                    {path}
                  </button>
                ) : (
                  <b className="folder-path">{path}</b>
                )}
                <span className="muted">{driveDetail(drive)}</span>
              </div>
              <div className="setting-detail">{driveRoleText(drive, now, drives)}</div>
              {retiring && retiring.footage.type === "moveTo" && progress ? (
                <div
                  className="progress"
                  role="progressbar"
                  aria-label={`Moved ${formatBytes(progress.done)} of ${formatBytes(progress.total)}`}
                  aria-valuenow={progress.total === 0 ? 0 : Math.round((progress.done / progress.total) * 100)}
                >
                  <div style={{ width: `${progress.total === 0 ? 0 : (progress.done / progress.total) * 100}%` }} />
                </div>
              ) : null}
            </div>
            {changing === volume.id ? (
              <FolderPick
                trigger={() => null}
                title="Pick a new folder for Halvane"
                defaultPath={path}
                placeholder={platformTexts(host.platform).folderExamples.recordings}
                inputLabel="New folder"
                submitLabel="Use this folder"
                local={local}
                openOnMount
                onCancel={() => setChanging(null)}
                onPick={(picked) => {
                  setChanging(null);
                  if (!samePath(picked, path)) edit((list) => withChangedFolder(list, volume.id, picked, newFolderId()));
                }}
              />
            ) : active ? (
              <div className="folder-controls">
                <span className="muted">Use up to</span>
                <Select
                  label={`Use up to on ${driveLetter(drive)}`}
                  value={volume.capBytes}
                  options={capOptions(status?.total)}
                  onChange={(capBytes) => edit((list) => list.map((v) => (v.id === volume.id ? { ...v, capBytes } : v)))}
                />
                <IconButton icon="more" label={`More for ${path}`} onClick={(e) => setMenu({ drive, anchor: rectOf(e.currentTarget) })} />
              </div>
            ) : (
              <Button size="sm" onClick={() => edit((list) => withStoppedMove(list, volume.id))}>
                {retiring?.footage.type === "moveTo" ? "Stop moving" : "Keep using it"}
              </Button>
            )}
          </div>
        );
      })}
      <FolderPick
        trigger={(open) => (
          <Button size="sm" variant="quiet" onClick={open}>
            <Icon name="plus" size={12} />
            Add a folder…
          </Button>
        )}
        title="Add a folder for Halvane"
        placeholder={platformTexts(host.platform).folderExamples.anotherDrive}
        inputLabel="Folder on another drive"
        submitLabel="Add"
        local={local}
        onPick={(picked) => edit((list) => (list.some((v) => samePath(v.path, picked)) ? list : [...list, newVolume(picked, newFolderId())]))}
      />
      {menu ? (
        <Menu anchor={menu.anchor} align="end" label={`Folder ${menu.drive.volume.path}`} onClose={() => setMenu(null)}>
          {canOpen && connected(menu.drive) ? (
            <MenuItem
              onClick={() => {
                setMenu(null);
                void store.openFolder(menu.drive.volume.path);
              }}
            >
              {platformTexts(host.platform).openFolder}
            </MenuItem>
          ) : null}
          {menu.drive.volume.role !== "record" ? (
            <MenuItem
              onClick={() => {
                setMenu(null);
                edit((list) => withRecordVolume(list, menu.drive.volume.id));
              }}
            >
              Record here
            </MenuItem>
          ) : null}
          <MenuItem
            detail="Pick a new folder · recordings move"
            onClick={() => {
              setMenu(null);
              setChanging(menu.drive.volume.id);
            }}
          >
            Change folder…
          </MenuItem>
          <div role="separator" className="menu-sep" />
          {(() => {
            const allowed = canStop(volumesOf(scope.settings.disk), menu.drive.volume.id);
            return (
              <MenuItem
                detail={allowed ? "Recordings move or stay until they expire" : "Add another folder first"}
                disabled={!allowed}
                onClick={() => {
                  setMenu(null);
                  setStopping(menu.drive);
                }}
              >
                Stop using this folder…
              </MenuItem>
            );
          })()}
        </Menu>
      ) : null}
      {stopping ? (
        <StopFolderDialog
          drive={stopping}
          target={moveTarget(volumesOf(scope.settings.disk), stopping.volume.id)}
          onClose={() => setStopping(null)}
          onStop={(footage) => {
            setStopping(null);
            edit((list) => withStoppedFolder(list, stopping.volume.id, footage));
          }}
        />
      ) : null}
    </div>
  );
}

export function StopFolderDialog({ drive, target, onStop, onClose }: { drive: Drive; target: StorageVolume | null; onStop: (footage: "move" | "expire") => void; onClose: () => void }) {
  const [choice, setChoice] = useState<"move" | "expire">("move");
  const letter = driveLetter(drive);
  const targetPath = target?.path ?? "";
  const status = drive.status;
  const option = (value: "move" | "expire", label: string, detail: string) => (
    <RadioCard checked={choice === value} title={label} detail={detail} onChoose={() => setChoice(value)} />
  );
  return (
    <Dialog
      title="Stop using this folder?"
      subject={drive.volume.path}
      size="md"
      dismiss="explicit"
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" onClick={() => onStop(choice)}>
            {choice === "move" ? `Move and stop using ${letter}` : `Stop using ${letter}`}
          </Button>
        </>
      }
    >
      <p>
        {status ? `${formatBytes(status.used)} of recordings are here, including ${plural(status.clips, "clip")}. ` : ""}
        New recordings go to {targetPath}.
      </p>
      <div role="radiogroup" aria-label="What happens to the recordings" className="radio-cards">
        {option("move", `Move them to ${targetPath}`, "Clips keep playing while they move")}
        {option("expire", "Leave them until they expire", `Nothing new goes to ${letter} · the folder drops off once it's empty`)}
      </div>
    </Dialog>
  );
}
