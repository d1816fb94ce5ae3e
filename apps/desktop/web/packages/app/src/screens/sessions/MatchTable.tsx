import type { Clip, GameEvent, Session } from "@halvane/protocol";
import { useApp, useNavigation, useStore } from "../../page/context";
import { ClipIdContextMenu } from "../../components/clips/clip-actions";
import { ClipThumbnail } from "../../components/clips/ClipThumbnail";
import { clipDuration, hasKillData, matchesOf, type MatchSummary, type RoundStats } from "../../lib/clips";
import { formatClock, formatCount, formatRank, formatResult, formatSpan } from "../../lib/format";
import { fullMatchClip, fullMatchTitle, matchClips } from "../../lib/sessions";
import { ContextMenu, tidyMenu, useContextMenu, type MenuEntry } from "../../ui/context-menu";
import { Button } from "../../ui/controls";
import { ClipScrub } from "../../player/filmstrip";

const THUMBS = 4;
type ServerRound = RoundStats & { revives?: number };

const won = (m: MatchSummary) => m.result?.type === "won" || (m.result?.type === "placed" && m.result.place === 1);
const sum = (rounds: readonly ServerRound[], key: "damage" | "revives") => rounds.reduce((n, r) => n + (r[key] ?? 0), 0);
const clockSpan = (session: Session, start: number, end: number) => `${formatClock(session.startedAt + start / 1000)} – ${formatClock(session.startedAt + end / 1000)}`;

/** The Recap's table of matches, newest first, with their clips and a way to watch each whole. */
export function MatchTable({ session, clips, events, canCut }: { session: Session; clips: readonly Clip[]; events: readonly GameEvent[]; canCut: boolean }) {
  const store = useStore();
  const nav = useNavigation();
  const localClips = useApp((s) => s.clips);
  const menu = useContextMenu<number>();
  // Each thumbnail has the clip's own menu, which its right-click opens instead of the row's.
  const clipMenu = useContextMenu<string>();
  const matches = matchesOf(session);
  if (matches.length === 0) return null;
  const kills = hasKillData(matches, events);
  const server = matches.some((m) => (m.server?.rounds.length ?? 0) > 0);
  const openClip = (c: Clip) => nav.go({ name: "clip", clipId: c.id });

  const watch = async (index: number) => {
    const own = fullMatchClip(clips, matches, index);
    if (own) return openClip(own);
    const match = matches[index]!;
    const clip = await store.cutRange(session.id, match.range, fullMatchTitle(match, index));
    if (clip) openClip(clip);
  };

  const thumbs = (list: readonly Clip[]) => (
    <span className="match-thumbs">
      {list.slice(0, THUMBS).map((c) => (
        <button key={c.id} type="button" title={c.title} aria-label={c.title} onClick={() => openClip(c)} data-open={clipMenu.open?.target === c.id || undefined} {...clipMenu.trigger(c.id)}>
          <ClipThumbnail clip={c} width={48} height={27}>
            {localClips[c.id] ? <ClipScrub clipId={c.id} length={clipDuration(c)} /> : null}
          </ClipThumbnail>
        </button>
      ))}
    </span>
  );

  const rows = matches.map((m, index) => ({ m, index })).reverse();
  return (
    <>
      <table className="match-table" aria-label="Matches">
        <thead>
          <tr>
            <th>Match</th>
            <th>Result</th>
            {kills ? <th>K / D / A</th> : null}
            {server ? <th>Damage</th> : null}
            {server ? <th>Revives</th> : null}
            <th>{server ? "Time" : "Length"}</th>
            <th>Clips</th>
            <th>{server ? "Stats from Corvane" : ""}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(({ m, index }) => {
            const rounds = m.server?.rounds ?? [];
            const theirs = matchClips(session, clips, index);
            const first = rounds[0]?.range;
            const last = rounds[rounds.length - 1]?.range;
            return [
              <tr key={`m${index}`} {...menu.trigger(index)}>
                <td>
                  {[`Match ${index + 1}`, m.map].filter(Boolean).join(" · ")}
                  {m.mode ? <span className="match-note">{m.mode}</span> : null}
                  {m.rank ? <span className="match-note">{formatRank(m.rank)}</span> : null}
                </td>
                <td data-win={won(m) || undefined}>{m.result ? formatResult(m.result) : "In progress"}</td>
                {kills ? <td className="tabular">{rounds.length ? `${m.kills ?? 0} / ${m.deaths ?? 0}` : `${m.kills ?? 0} / ${m.deaths ?? 0} / ${m.assists ?? 0}`}</td> : null}
                {server ? <td className="tabular">{rounds.length ? formatCount(sum(rounds, "damage")) : ""}</td> : null}
                {server ? <td className="tabular">{rounds.length ? sum(rounds, "revives") : ""}</td> : null}
                <td className="tabular">{server && first && last ? clockSpan(session, first.start, last.end) : formatSpan(m.range.end - m.range.start)}</td>
                <td>{thumbs(theirs)}</td>
                <td>
                  {canCut ? (
                    <Button size="sm" onClick={() => void watch(index)}>
                      Watch full match
                    </Button>
                  ) : null}
                </td>
              </tr>,
              ...(rounds.length > 1
                ? rounds.map((r, i) => (
                    <tr key={`m${index}r${i}`} className="round-row">
                      <td>{[`Round ${r.round}`, r.map].filter(Boolean).join(" · ")}</td>
                      <td>{r.won === true ? "Won" : r.won === false ? "Lost" : ""}</td>
                      {kills ? <td className="tabular">{`${r.kills ?? 0} / ${r.deaths ?? 0}`}</td> : null}
                      <td className="tabular">{formatCount(r.damage ?? 0)}</td>
                      <td className="tabular">{r.revives ?? 0}</td>
                      <td className="tabular">{r.range ? clockSpan(session, r.range.start, r.range.end) : ""}</td>
                      <td>{thumbs(r.range ? theirs.filter((c) => c.range.start < r.range!.end && c.range.end > r.range!.start) : [])}</td>
                      <td />
                    </tr>
                  ))
                : []),
            ];
          })}
        </tbody>
      </table>
      {menu.open
        ? (() => {
            const index = menu.open.target;
            const theirs = matchClips(session, clips, index);
            const items: MenuEntry[] = tidyMenu([
              canCut ? { type: "action", label: "Watch full match", run: () => void watch(index) } : null,
              theirs.length ? { type: "submenu", label: "Clips", items: theirs.map<MenuEntry>((c) => ({ type: "action", label: c.title, run: () => openClip(c) })) } : null,
            ]);
            return items.length ? <ContextMenu {...menu.open.placement} label={`Match ${index + 1}`} items={items} /> : null;
          })()
        : null}
      {clipMenu.open ? <ClipIdContextMenu key={clipMenu.open.target} clipId={clipMenu.open.target} placement={clipMenu.open.placement} /> : null}
    </>
  );
}
