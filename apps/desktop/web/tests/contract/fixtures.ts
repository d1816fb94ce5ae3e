// The recorder's wire fixtures, written by its own codecs into the folder HALVANE_WIRE_FIXTURES
// names, and the helpers the contract tests share to read them against the web's declarations.
// A folder that is not named, or a file missing from it, fails the suite: never a silent skip.

import { existsSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import * as protocol from "@halvane/protocol";
import { wire } from "@halvane/protocol";

export const FIXTURES_VARIABLE = "HALVANE_WIRE_FIXTURES";

type Json = Record<string, unknown>;

export interface EventFrame {
  type: "event";
  event: Json & { type: string };
}
export type ReplyFrame =
  | { type: "response"; id: number; result: { type: "ok"; body: Json & { type: string } } }
  | { type: "response"; id: number; result: { type: "err"; error: Json & { code: string; message: string } } };
export interface CommandFrame {
  id: number;
  command: Json & { type: string };
}

export interface Fixtures {
  dir: string;
  events: EventFrame[];
  replies: ReplyFrame[];
  statuses: (Json & { state: Json & { type: string }; problems: (Json & { type: string })[] })[];
  commands: CommandFrame[];
  settings: Record<string, unknown[]>;
  manifest: Record<string, string[]>;
  /** The body each command answers with, from the recorder's own table. */
  bodies: Record<string, string>;
}

const FILES = ["events.json", "replies.json", "statuses.json", "commands.json", "settings.json", "manifest.json", "bodies.json"] as const;

function fail(message: string): never {
  throw new Error(`Wire fixtures: ${message}`);
}

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

function tagOf(value: unknown, file: string, at: string): string {
  if (!isObject(value) || typeof value.type !== "string") fail(`${file}${at} has no text "type"`);
  return value.type;
}

function listOf(value: unknown, file: string): unknown[] {
  if (!Array.isArray(value)) fail(`${file} is not a list`);
  return value;
}

/**
 * Reads the fixture folder `dir` (by default the one HALVANE_WIRE_FIXTURES names). Throws with
 * a message that says what to do when the folder is not named, a file is missing or unreadable,
 * or a file is not laid out as the fixture writer lays it out (frames without their tags).
 */
export function loadFixtures(dir: string | undefined = process.env[FIXTURES_VARIABLE]): Fixtures {
  if (!dir)
    fail(
      `${FIXTURES_VARIABLE} is not set. Point it at the folder the recorder's fixture writer filled ` +
        `(build it, then run \`<build>/bin/wire-fixtures <dir>\`), e.g. ` +
        `${FIXTURES_VARIABLE}=<build>/wire-fixtures npm run test:contract`,
    );
  const folder = resolve(dir);
  const missing = FILES.filter((f) => !existsSync(join(folder, f)));
  if (missing.length > 0) fail(`${folder} lacks ${missing.join(", ")}; write the fixtures again with wire-fixtures ${folder}`);
  const read = (file: string): unknown => {
    try {
      return JSON.parse(readFileSync(join(folder, file), "utf8"));
    } catch (error) {
      fail(`${file} in ${folder} is not JSON: ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  const events = listOf(read("events.json"), "events.json");
  events.forEach((f, i) => {
    if (!isObject(f) || f.type !== "event") fail(`events.json[${i}] is not an event frame`);
    tagOf(f.event, "events.json", `[${i}].event`);
  });
  const replies = listOf(read("replies.json"), "replies.json");
  replies.forEach((f, i) => {
    if (!isObject(f) || f.type !== "response" || typeof f.id !== "number") fail(`replies.json[${i}] is not a response frame`);
    const result = tagOf(f.result, "replies.json", `[${i}].result`);
    const r = f.result as Json;
    if (result === "ok") tagOf(r.body, "replies.json", `[${i}].result.body`);
    else if (result !== "err" || !isObject(r.error) || typeof r.error.code !== "string")
      fail(`replies.json[${i}].result is neither ok with a body nor err with a code`);
  });
  const statuses = listOf(read("statuses.json"), "statuses.json");
  statuses.forEach((s, i) => {
    tagOf(isObject(s) ? s.state : undefined, "statuses.json", `[${i}].state`);
    if (!Array.isArray((s as Json).problems)) fail(`statuses.json[${i}] has no list of problems`);
  });
  const commands = listOf(read("commands.json"), "commands.json");
  commands.forEach((f, i) => {
    if (!isObject(f) || typeof f.id !== "number") fail(`commands.json[${i}] is not a client frame`);
    tagOf(f.command, "commands.json", `[${i}].command`);
  });
  const settings = read("settings.json");
  if (!isObject(settings) || Object.values(settings).some((v) => !Array.isArray(v))) fail("settings.json is not an object of lists");
  const manifest = read("manifest.json");
  if (!isObject(manifest) || Object.values(manifest).some((v) => !Array.isArray(v) || v.some((t) => typeof t !== "string")))
    fail("manifest.json is not an object of lists of names");
  const bodies = read("bodies.json");
  if (!isObject(bodies) || Object.values(bodies).some((v) => typeof v !== "string")) fail("bodies.json is not an object of body kinds");

  return {
    dir: folder,
    events: events as EventFrame[],
    replies: replies as ReplyFrame[],
    statuses: statuses as Fixtures["statuses"],
    commands: commands as CommandFrame[],
    settings: settings as Record<string, unknown[]>,
    manifest: manifest as Record<string, string[]>,
    bodies: bodies as Record<string, string>,
  };
}

/** The fixtures every contract test reads, loaded once per test file. */
export const fixtures = loadFixtures();

export interface Indexed<T> {
  index: number;
  value: T;
}

/** Items grouped by a kind, in the order kinds first occur: one row of a test table each. */
export function byKind<T>(items: readonly T[], kind: (item: T) => string): [string, Indexed<T>[]][] {
  const groups = new Map<string, Indexed<T>[]>();
  items.forEach((value, index) => {
    const k = kind(value);
    const list = groups.get(k);
    if (list) list.push({ index, value });
    else groups.set(k, [{ index, value }]);
  });
  return [...groups];
}

/** Throws one error naming every fault found, one per line; does nothing when there are none. */
export function reportFaults(faults: readonly string[]): void {
  if (faults.length > 0) throw new Error(faults.join("\n"));
}

// ---- the web's declarations, looked up by name ----

const exported = protocol as unknown as Record<string, unknown>;
// A record the recorder writes must be declared member by member: one the web exports only as an
// opaque value (which admits anything) counts as not declared, so the suite fails on it.
const OPAQUE = wire.opaque("").describe.replace(/\)$/, "");

export type AnySchema = wire.Schema<unknown>;

const isSchema = (v: unknown): v is AnySchema =>
  isObject(v) && typeof (v as { check?: unknown }).check === "function" && typeof (v as { describe?: unknown }).describe === "string";

/** Whether the protocol package exports `name` as a schema that declares its members (not opaque). */
export function isDeclared(name: string): boolean {
  const value = exported[name];
  return isSchema(value) && !value.describe.startsWith(OPAQUE);
}

/** The schema the protocol package exports as `name`; throws "not declared" for none or an opaque one. */
export function declared(name: string): AnySchema {
  const value = exported[name];
  if (!isSchema(value)) throw new Error(`${name} is not declared: "@halvane/protocol" exports no schema value ${name}`);
  if (value.describe.startsWith(OPAQUE)) throw new Error(`${name} is not declared: it is exported as an opaque value (${value.describe})`);
  return value;
}

/** The fault lines of `value` against `schema`: `<where> <kind>` then each issue's path and message. */
export function decodeFaults(schema: AnySchema, value: unknown, where: string, path = "$"): string[] {
  const decoded = wire.decodeExact(schema, value, path);
  if (decoded.ok) return [];
  return [`${where}:`, ...wire.describeIssues(decoded.issues).split("\n").map((line) => `  ${line}`)];
}

/** The tag sets the protocol package exports: tagged schemas by their name, `oneOf` enums by export name. */
export function exportedTagSets(): Map<string, readonly string[]> {
  const out = new Map<string, readonly string[]>();
  for (const [key, value] of Object.entries(exported)) {
    if (!isSchema(value)) continue;
    const v = value as { tags?: unknown; names?: unknown; name?: unknown };
    if (Array.isArray(v.tags)) out.set(typeof v.name === "string" ? v.name : key, v.tags as string[]);
    else if (Array.isArray(v.names)) out.set(key, v.names as string[]);
  }
  return out;
}

/** The tags a name's exported schema declares; throws "not declared" when it declares none. */
export function declaredTags(name: string): readonly string[] {
  const value = exported[name] as { tags?: unknown; names?: unknown } | undefined;
  if (value && Array.isArray(value.tags)) return value.tags as string[];
  if (value && Array.isArray(value.names)) return value.names as string[];
  throw new Error(
    value === undefined
      ? `${name} is not declared: "@halvane/protocol" exports no schema value ${name}`
      : `${name} is not declared: its schema declares no tags (opaque, or not a tagged schema)`,
  );
}

// ---- walking formatted output ----

const BAD_TEXT = /\[object Object\]|\b(?:undefined|NaN|null)\b/;

/** Every text inside `value` whose words show a value formatted as it should not be, by path. */
export function badTexts(value: unknown, path: string): string[] {
  const out: string[] = [];
  const seen = new Set<unknown>();
  const walk = (v: unknown, at: string) => {
    if (typeof v === "string") {
      if (BAD_TEXT.test(v)) out.push(`${at} = ${JSON.stringify(v)}`);
      return;
    }
    if (typeof v !== "object" || v === null || seen.has(v)) return;
    seen.add(v);
    if (Array.isArray(v)) v.forEach((item, i) => walk(item, `${at}[${i}]`));
    else for (const [k, item] of Object.entries(v)) walk(item, `${at}.${k}`);
  };
  walk(value, path);
  return out;
}
