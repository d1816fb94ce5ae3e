// @vitest-environment node
// The lint rules that keep the page's reads of the recorder's, the shell's and the cloud's records
// on the protocol's schemas, run through the workspace's own ESLint config on code put in an app
// module's place: each shape of read that bypasses a schema is reported, and what is built or
// read through a schema is not.

import path from "node:path";
import { ESLint } from "eslint";
import { beforeAll, describe, expect, it } from "vitest";

const root = path.resolve(import.meta.dirname, "../..");
// The text stands in for this module's; the type checker sees it there, with the app's imports.
const inApp = path.join(root, "packages/app/src/lib/search.ts");
const inProtocol = path.join(root, "packages/protocol/src/cloud/gateway.ts");

let eslint: ESLint;
beforeAll(async () => {
  eslint = new ESLint({ cwd: root });
  // The first lint builds the type checker's program of the whole workspace.
  await eslint.lintText("export {};\n", { filePath: inApp });
}, 120_000);

async function findings(code: string, filePath = inApp): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath });
  // A text that doesn't parse or type fails the case with its message, not silently.
  return (result?.messages ?? []).flatMap((m) => (m.ruleId === null ? [`fatal: ${m.message}`] : m.ruleId.startsWith("record-reads/") ? [m.ruleId] : []));
}

const IMPORTS = `import { UploadStatus, wire, type CloudAnswerOf, type CloudAnswering, type Transfer, type WebSocketLike } from "@halvane/protocol";\nvoid UploadStatus; void wire;\n`;

describe("the record-reads lint rules", () => {
  it.each<[string, string, string[]]>([
    ["a value asserted into a record", "export const t = (v: unknown) => v as Transfer;", ["record-reads/no-record-cast"]],
    ["one asserted through unknown", "export const t = (v: object) => v as unknown as Transfer[];", ["record-reads/no-record-cast"]],
    ["a member of a record by index", `export const c = (v: unknown) => v as UploadStatus["clips"];`, ["record-reads/no-record-cast"]],
    [
      "an answer asserted into a generic operation's record",
      "export const r = <K extends CloudAnswering>(v: Promise<unknown>) => v as Promise<CloudAnswerOf<K>>;",
      ["record-reads/no-record-cast"],
    ],
    ["the old-style assertion", "export const t = (v: unknown) => <Transfer>v;", ["record-reads/no-record-cast"]],
    [
      "an unknown answer read member by member",
      `export const ids = (a: unknown) => (a && typeof a === "object" && "clips" in a && Array.isArray(a.clips) ? a.clips : []);`,
      ["record-reads/no-hand-read"],
    ],
    ["a member looked for on an unknown", `export const has = (a: unknown) => typeof a === "object" && a !== null && "id" in a;`, ["record-reads/no-hand-read"]],
    ["a record read through its schema", "export const u = (v: unknown) => { const r = wire.decode(UploadStatus, v); return r.ok ? r.value : null; };", []],
    ["a list made empty with its type", "export const none = [] as Transfer[];", []],
    ["a null given its type", "export const nothing = null as Transfer | null;", []],
    ["a constant", `export const kinds = ["copy", "move"] as const;`, []],
    ["a DOM assertion", `export const box = (e: Event) => e.target as HTMLElement;`, []],
    ["the platform socket as the protocol's socket interface", `export const s = (u: string) => new WebSocket(u) as unknown as WebSocketLike;`, []],
    ["a member of a typed union", `export const has = (t: Transfer) => "peer" in t;`, []],
    [
      "an assertion whose line says why",
      "// eslint-disable-next-line record-reads/no-record-cast -- made here from its parts\nexport const t = (v: object) => v as Transfer;",
      [],
    ],
  ])("%s", async (_name, code, expected) => {
    expect(await findings(IMPORTS + code)).toEqual(expected);
  });

  it("holds the protocol package's own modules to the same rules", async () => {
    const code = `import type { CloudAnswerOf, CloudAnswering } from "./rest";\nexport const r = <K extends CloudAnswering>(v: unknown) => v as CloudAnswerOf<K>;\n`;
    expect(await findings(code, inProtocol)).toEqual(["record-reads/no-record-cast"]);
  });

  describe("in the Chromium suites, whose replies come through Peer.ask", () => {
    const inSuite = path.join(root, "tests/e2e/library.test.ts");
    const PEER = `import type { Clip } from "@halvane/protocol";\nimport type { Peer } from "./support/peer";\n`;
    it.each<[string, string, string[]]>([
      [
        "a request's answer asserted through unknown into a shape of the test's own",
        `export const s = async (p: Peer) => ((await p.request({ type: "getStatus" })) as unknown as { status: { computerName: string } }).status;`,
        ["record-reads/no-void-cast"],
      ],
      [
        "one asserted into a record",
        `export const c = async (p: Peer) => (await p.request({ type: "listClips" })) as unknown as { clips: Clip[] };`,
        ["record-reads/no-record-cast", "record-reads/no-void-cast"],
      ],
      ["a reply read through ask", `export const s = async (p: Peer) => (await p.ask({ type: "getStatus" })).status.computerName;`, []],
      ["a DOM assertion", `export const v = (e: Element) => (e as HTMLVideoElement).muted;`, []],
      ["the page's own global", `export const g = () => (window as unknown as { seen: number }).seen;`, []],
    ])("%s", async (_name, code, expected) => {
      expect(await findings(PEER + code, inSuite)).toEqual(expected);
    });
  });

  it("leaves the tests free to build records as they please", async () => {
    const code = `import type { Transfer } from "@halvane/protocol";\nexport const t = (v: unknown) => v as Transfer;\n`;
    expect(await findings(code, path.join(root, "tests/unit/tray-model.test.ts"))).toEqual([]);
  });
});
