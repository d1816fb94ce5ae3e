import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// Media for the player's kit page, made by ffmpeg at test time: two 2-second H.264 High + AAC
// segments, a file with two stereo AAC tracks behind a 500 ms offset (an empty edit), one without
// audio, and that two-track file again with its moov behind a 64-bit mdat.

const ffmpeg = (args: string[]) => execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args], { stdio: ["ignore", "ignore", "pipe"] });

const picture = (from: number) => ["-f", "lavfi", "-i", `testsrc2=size=320x180:rate=30,trim=start=${from}`];
const tone = (hz: number, offset = 0) => [...(offset ? ["-itsoffset", String(offset)] : []), "-f", "lavfi", "-i", `sine=frequency=${hz}:sample_rate=48000`];
const video = ["-c:v", "libx264", "-profile:v", "high", "-pix_fmt", "yuv420p", "-g", "30", "-bf", "0"];
const audio = ["-c:a", "aac", "-ac", "2", "-b:a", "96k"];

export interface Fixtures {
  dir: string;
  /** Segment files of 2 s each: seg0 shows 0–2 s of the test picture, seg1 2–4 s. */
  segments: [string, string];
  twoTracks: string;
  silent: string;
  wideMdat: string;
}

/** A top-level box walk: [type, start, size]. */
export function topBoxes(bytes: Uint8Array): [string, number, number][] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: [string, number, number][] = [];
  for (let at = 0; at + 8 <= bytes.length; ) {
    let size = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (size === 1) size = Number(view.getBigUint64(at + 8));
    out.push([type, at, size]);
    if (size < 8) break;
    at += size;
  }
  return out;
}

/** Joins the 8-byte filler box before the mdat and the mdat's header into one 64-bit mdat header. */
function widenMdat(bytes: Uint8Array): Uint8Array {
  const boxes = topBoxes(bytes);
  const i = boxes.findIndex(([t]) => t === "mdat");
  const filler = boxes[i - 1];
  const mdat = boxes[i]!;
  if (!filler || (filler[0] !== "free" && filler[0] !== "wide") || filler[2] !== 8) throw new Error(`no 8-byte filler before the mdat: ${JSON.stringify(boxes)}`);
  if (boxes.findIndex(([t]) => t === "moov") < i) throw new Error("the moov is not behind the mdat");
  const out = new Uint8Array(bytes);
  const view = new DataView(out.buffer);
  view.setUint32(filler[1], 1);
  out.set([0x6d, 0x64, 0x61, 0x74], filler[1] + 4);
  view.setBigUint64(filler[1] + 8, BigInt(8 + mdat[2]));
  return out;
}

export function makeFixtures(dir: string): Fixtures {
  const at = (name: string) => join(dir, name);
  for (const [i, from] of [0, 2].entries()) ffmpeg([...picture(from), ...tone(440 + i * 110), "-t", "2", ...video, ...audio, "-movflags", "+faststart", at(`seg${i}.mp4`)]);
  ffmpeg([...picture(0), ...tone(440, 0.5), ...tone(660, 0.5), "-t", "2", "-map", "0:v", "-map", "1:a", "-map", "2:a", ...video, ...audio, "-movflags", "+faststart", at("two-tracks.mp4")]);
  ffmpeg([...picture(0), "-t", "2", ...video, "-an", "-movflags", "+faststart", at("silent.mp4")]);
  ffmpeg([...picture(0), ...tone(440, 0.5), ...tone(660, 0.5), "-t", "2", "-map", "0:v", "-map", "1:a", "-map", "2:a", ...video, ...audio, at("behind.mp4")]);
  writeFileSync(at("wide-mdat.mp4"), widenMdat(readFileSync(at("behind.mp4"))));
  return { dir, segments: [at("seg0.mp4"), at("seg1.mp4")], twoTracks: at("two-tracks.mp4"), silent: at("silent.mp4"), wideMdat: at("wide-mdat.mp4") };
}
