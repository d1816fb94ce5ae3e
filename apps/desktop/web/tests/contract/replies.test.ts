// The recorder's reply frames fed to the web's DaemonClient over a scripted socket: each ok body
// resolves every command that expects its kind, each error rejects as an api OvistError, and the
// kinds EXPECTED_BODY pairs with the commands are the kinds the recorder writes.

import { afterEach, describe, expect, test } from "vitest";
import { DaemonClient, EXPECTED_BODY, OvistError, type Command, type CommandType } from "@halvane/protocol";
import { socketFactory } from "../support/fake-socket";
import { byKind, fixtures, reportFaults, type ReplyFrame } from "./fixtures";

type OkFrame = Extract<ReplyFrame, { result: { type: "ok" } }>;
type ErrFrame = Extract<ReplyFrame, { result: { type: "err" } }>;

const okFrames = fixtures.replies.filter((f): f is OkFrame => f.result.type === "ok");
const errFrames = fixtures.replies.filter((f): f is ErrFrame => f.result.type === "err");
const commandTypes = Object.keys(EXPECTED_BODY) as CommandType[];
const expecting = (body: string) => commandTypes.filter((c) => EXPECTED_BODY[c] === body);

/** The recorder's own sample of a command: the fixtures hold one of every kind. */
function commandOf(type: CommandType): Command {
  const sample = fixtures.commands.find((f) => f.command.type === type)?.command;
  if (!sample) throw new Error(`commands.json holds no ${type}`);
  return sample as Command;
}

const clients: DaemonClient[] = [];
afterEach(() => {
  for (const c of clients.splice(0)) c.close();
});

/** Sends `command` on an open client and answers it with `frame` under the id the client chose. */
function exchange(command: Command, frame: ReplyFrame): Promise<unknown> {
  const f = socketFactory();
  const client = new DaemonClient({ url: "ws://127.0.0.1:47820", token: "t", createWebSocket: f.create });
  clients.push(client);
  f.last().open();
  const reply = client.request(command);
  const { id, command: sent } = f.last().lastRequest();
  expect(sent.type).toBe(command.type);
  f.last().receive({ ...frame, id });
  return reply;
}

describe("ok replies resolve the commands that expect them", () => {
  test.each(byKind(okFrames, (f) => f.result.body.type))("%s", async (body, frames) => {
    const commands = expecting(body);
    if (commands.length === 0) throw new Error(`no command expects a ${body} body: EXPECTED_BODY lacks the recorder's reply kind ${body}`);
    const faults: string[] = [];
    for (const { index, value } of frames)
      for (const type of commands) {
        try {
          expect(await exchange(commandOf(type), value)).toEqual(value.result.body);
        } catch (error) {
          faults.push(`replies.json[${index}] ${body} answering ${type}: ${error instanceof Error ? error.message : String(error)}`);
        }
      }
    reportFaults(faults);
  });
});

describe("err replies reject with the api error", () => {
  test.each(byKind(errFrames, (f) => f.result.error.code))("%s", async (code, frames) => {
    for (const { value } of frames) {
      const error = await exchange({ type: "getStatus" }, value).then(
        () => null,
        (e: unknown) => e,
      );
      expect(error).toBeInstanceOf(OvistError);
      expect((error as OvistError).kind).toEqual({ type: "api", code });
      expect((error as OvistError).message).toBe(value.result.error.message);
    }
  });
});

describe("EXPECTED_BODY against the recorder's kinds", () => {
  const written = new Set(okFrames.map((f) => f.result.body.type));

  test("every body kind the recorder writes is expected by some command", () => {
    expect([...written].filter((b) => expecting(b).length === 0)).toEqual([]);
  });

  test("every body kind EXPECTED_BODY names is one the recorder writes", () => {
    const named = [...new Set(Object.values(EXPECTED_BODY))];
    expect(named.filter((b) => !written.has(b))).toEqual([]);
  });

  test("EXPECTED_BODY pairs each command with the body the recorder's table answers it with", () => {
    const recorder = fixtures.bodies;
    const commands = [...new Set([...Object.keys(recorder), ...commandTypes])];
    const differing = commands
      .filter((c) => recorder[c] !== (EXPECTED_BODY as Record<string, string | undefined>)[c])
      .map((c) => `${c}: the web expects ${(EXPECTED_BODY as Record<string, string | undefined>)[c] ?? "nothing"}, the recorder answers ${recorder[c] ?? "nothing"}`);
    expect(differing).toEqual([]);
  });

  test("EXPECTED_BODY pairs exactly the recorder's commands", () => {
    const recorder = fixtures.manifest.Command ?? [...new Set(fixtures.commands.map((f) => f.command.type))];
    const known = new Set<string>(commandTypes);
    expect({
      withoutExpectedBody: recorder.filter((c) => !known.has(c)),
      notARecorderCommand: commandTypes.filter((c) => !recorder.includes(c)),
    }).toEqual({ withoutExpectedBody: [], notARecorderCommand: [] });
  });
});
