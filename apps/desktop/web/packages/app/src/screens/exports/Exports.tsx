import { useEffect, useMemo, useRef, useState } from "react";
import type { BodyOf, Clip, Job } from "@halvane/protocol";
import { useApp, useHost, useNavigation, useStore } from "../../page/context";
import { useLibrary } from "../../page/account";
import { matchAt, sessionCrumb } from "../../lib/clips";
import { estimateBytes, exportSections, exportsFolder, folderName, isActiveJob, jobClipId, jobLength, jobSessionId, jobTitle, specRanges, placementLabel, presetSummary } from "../../lib/exports";
import { formatBytes, formatDuration } from "../../lib/format";
import { DELETED_THUMBNAIL, NO_THUMBNAIL } from "../../lib/thumbnails";
import { ClipThumbnail } from "../../components/clips/ClipThumbnail";
import { ContextMenu, tidyMenu, useContextMenu, type MenuEntry } from "../../ui/context-menu";
import { Button } from "../../ui/controls";
import { EmptyState } from "../../ui/empty-state";
import { Thumbnail } from "../../ui/pictures";
import "../library.css";
import "./exports.css";

const PAGE = 200;
const outputOf = (job: Job): string | null => (job.state.type === "done" && typeof job.state.output === "string" ? job.state.output : null);

/** Deleted clips the recorder still keeps, fetched once for each new set of unknown ids. */
function useDeletedClips(unknown: readonly string[]): ReadonlyMap<string, Clip> {
  const store = useStore();
  const [found, setFound] = useState<ReadonlyMap<string, Clip>>(new Map());
  const asked = useRef("");
  const key = [...unknown].sort().join(",");
  useEffect(() => {
    if (!key || asked.current === key) return;
    asked.current = key;
    let current = true;
    void (async () => {
      const out = new Map<string, Clip>();
      let cursor: string | null = null;
      // The recorder caps a page below what we'd ask for: follow its cursor.
      for (let page = 0; page < 50; page += 1) {
        const reply: BodyOf<"listClips"> = await store.client.request({ type: "listClips", filter: { sessionId: null, game: null, starred: null, reviewed: null, includeDeleted: true, cursor, limit: PAGE } });
        for (const c of reply.clips) if (c.deletedAt) out.set(c.id, c);
        cursor = reply.nextCursor;
        if (!cursor) break;
      }
      if (current) setFound(out);
    })().catch(() => {});
    return () => {
      current = false;
    };
  }, [key, store]);
  return found;
}

/** The Exports page: export jobs with their progress, results and actions. */
export function Exports() {
  const store = useStore();
  const host = useHost();
  const nav = useNavigation();
  const library = useLibrary();
  const jobs = useApp((s) => s.jobs);
  const cloudJobs = useApp((s) => s.cloudJobs);
  const clips = useApp((s) => s.clips);
  const settings = useApp((s) => s.pcSettings);
  const devices = useApp((s) => s.devices);
  const now = useApp((s) => s.now);
  const desktop = host.kind === "desktop";
  useEffect(() => void store.cloud.refreshCloudJobs(), [store]);
  // The cloud's export jobs are listed with the recorder's, as running in the cloud.
  const inCloud = useMemo(() => new Set(Object.keys(cloudJobs)), [cloudJobs]);
  const { active, recent } = useMemo(
    // eslint-disable-next-line record-reads/no-record-cast -- the cloud declares what a job does and where it stands only as the recorder's, opaque to its record, so no type can say it is a Job
    () => exportSections([...Object.values(jobs), ...Object.values(cloudJobs).map((j) => ({ createdAt: 0, ...j, placement: { type: "cloud" } }) as unknown as Job)]),
    [jobs, cloudJobs],
  );
  const cancel = (job: Job) => void (inCloud.has(job.id) ? store.cloud.cancelCloudJob(job.id) : store.cancelJob(job));
  const retry = (job: Job) => void (inCloud.has(job.id) ? store.cloud.createCloudJob(job.spec, "Couldn't retry") : store.retryJob(job));
  const all = [...active, ...recent];
  const unknown = all.map(jobClipId).filter((id): id is string => id !== null && !clips[id]);
  const deleted = useDeletedClips([...new Set(unknown)]);
  const sequenceOf = (job: Job) => {
    const id = jobSessionId(job);
    const session = id ? library.sessions[id] : undefined;
    return id ? { crumb: session ? sessionCrumb(session, now) : null, exists: Boolean(session) } : null;
  };
  const clipOf = (job: Job): { clip: Clip | null; inLibrary: boolean } => {
    const id = jobClipId(job);
    if (!id) return { clip: null, inLibrary: false };
    const here = clips[id];
    if (here && !here.deletedAt) return { clip: here, inLibrary: true };
    const gone = here ?? deleted.get(id);
    if (gone) return { clip: gone, inLibrary: false };
    const account = library.byId.get(id)?.clip ?? null;
    return { clip: account, inLibrary: account !== null && !account.deletedAt };
  };
  const newestOutput = recent.map(outputOf).find((o) => o !== null) ?? null;
  const folder = exportsFolder(newestOutput, settings?.disk.libraryDir);
  const openFolder = () => folder && void store.openFolder(folder);
  const menu = useContextMenu<Job>();

  const copyFile = async (path: string) => {
    if (await host.copyFile(path)) store.toast({ title: "Copied the file" });
    else store.toast({ title: "Couldn't copy the file", detail: path, tone: "problem" });
  };

  const row = (job: Job) => {
    const { clip, inLibrary: clipHere } = clipOf(job);
    const sequence = sequenceOf(job);
    const inLibrary = clipHere || Boolean(sequence?.exists);
    const length = jobLength(job, clip);
    const ranges = specRanges(job).length;
    const session = clip ? library.sessions[clip.sessionId] : undefined;
    const sub = sequence
      ? [sequence.exists ? "Edited" : "Deleted", length ? formatDuration(length) : null].filter(Boolean).join(" · ")
      : inLibrary
      ? [ranges > 1 ? "Edited" : (matchAt(session, clip!.range)?.match.map ?? null), length ? formatDuration(length) : null].filter(Boolean).join(" · ")
      : ["Deleted", length ? formatDuration(length) : null].filter(Boolean).join(" · ");
    const preset = job.spec.type === "export" || job.spec.type === "exportSequence" ? job.spec.preset : null;
    const original = preset?.type === "fullQuality" && ranges <= 1 && typeof clip?.size === "number" ? clip.size : null;
    const size = job.state.type === "failed" || !length || !preset ? "" : `${isActiveJob(job) ? "~" : ""}${formatBytes(estimateBytes(preset, length / 1_000_000, original))}`;
    const output = outputOf(job);
    const progress = job.state.type === "running" ? Math.round(job.state.progress * 100) : 0;
    const title = jobTitle(job, clip, sequence?.crumb ?? null);
    return (
      <tr key={job.id} aria-label={title} {...menu.trigger(job)}>
        <td>
          <span className="export-clip">
            {clip && !clip.deletedAt ? <ClipThumbnail clip={clip} width={56} height={32} /> : <Thumbnail source={sequence?.exists ? NO_THUMBNAIL : DELETED_THUMBNAIL} width={56} height={32} />}
            <span className="export-clip-text">
              <span>{title}</span>
              <span className="muted">{sub}</span>
            </span>
          </span>
        </td>
        <td>{preset ? `${presetSummary(preset)} · ${placementLabel(job.placement, devices)}` : ""}</td>
        <td>
          {job.state.type === "running" ? (
            <span className="export-status">
              {`Encoding · ${progress}%`}
              <progress max={100} value={progress} />
              <Button size="xs" variant="quiet" onClick={() => cancel(job)}>
                Cancel
              </Button>
            </span>
          ) : job.state.type === "queued" ? (
            <span className="export-status">
              Queued
              <Button size="xs" variant="quiet" onClick={() => cancel(job)}>
                Cancel
              </Button>
            </span>
          ) : job.state.type === "done" ? (
            <span className="export-status">
              {output ? `Saved to ${folderName(output)}` : "Copied to clipboard"}
              {desktop && output ? (
                <Button size="xs" variant="quiet" onClick={() => void store.revealFile(output)}>
                  Show
                </Button>
              ) : null}
            </span>
          ) : (
            <span className="export-status" data-problem>
              {`Failed · ${job.state.type === "failed" ? job.state.error : ""}`}
              {inLibrary ? (
                <Button size="xs" variant="quiet" onClick={() => retry(job)}>
                  Retry
                </Button>
              ) : null}
            </span>
          )}
        </td>
        <td className="tabular">{size}</td>
      </tr>
    );
  };

  const section = (label: string, list: Job[]) =>
    list.length ? (
      <section aria-label={label}>
        <h2 className="export-section">{label}</h2>
        <table className="match-table export-table" aria-label={label}>
          <thead>
            <tr>
              <th>Clip</th>
              <th>Format</th>
              <th>Status</th>
              <th>Size</th>
            </tr>
          </thead>
          <tbody>{list.map(row)}</tbody>
        </table>
      </section>
    ) : null;

  const menuItems = (job: Job): MenuEntry[] => {
    const { clip, inLibrary: clipHere } = clipOf(job);
    const inLibrary = clipHere || Boolean(sequenceOf(job)?.exists);
    const output = outputOf(job);
    return tidyMenu([
      isActiveJob(job) ? { type: "action", label: "Cancel", run: () => cancel(job) } : null,
      job.state.type === "failed" && inLibrary ? { type: "action", label: "Retry", run: () => retry(job) } : null,
      desktop && output ? { type: "action", label: "Show in folder", run: () => void store.revealFile(output) } : null,
      desktop && output ? { type: "action", label: "Copy file", run: () => void copyFile(output) } : null,
      { type: "separator" },
      clipHere && clip ? { type: "action", label: "Open clip", run: () => nav.go({ name: "clip", clipId: clip.id }) } : null,
      desktop && folder ? { type: "action", label: "Open exports folder", run: openFolder } : null,
    ]);
  };
  const openMenu = menu.open ? menuItems(menu.open.target) : [];

  return (
    <section className="clips-page" aria-label="Exports">
      <header className="page-head">
        <h1>Exports</h1>
        {desktop ? (
          <Button size="sm" variant="quiet" disabled={!folder} onClick={openFolder}>
            Open folder
          </Button>
        ) : null}
      </header>
      <div className="clips-scroll">
        {all.length === 0 ? (
          <EmptyState
            icon="clips"
            title="Exports will show up here"
            line="Files you share or export show up here."
            keys={{ keys: ["Ctrl", "C"], label: "shares the selected clip" }}
            primary={{ label: "Open Clips", onClick: () => nav.go({ name: "clips" }) }}
          />
        ) : (
          <>
            {section("In progress", active)}
            {section("Recent", recent)}
          </>
        )}
      </div>
      {menu.open && openMenu.length ? <ContextMenu {...menu.open.placement} label={jobTitle(menu.open.target, clipOf(menu.open.target).clip, sequenceOf(menu.open.target)?.crumb ?? null)} items={openMenu} /> : null}
    </section>
  );
}
