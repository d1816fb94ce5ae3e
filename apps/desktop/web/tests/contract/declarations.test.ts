// Every frame and record the recorder's codecs wrote, held against the schema the web declares
// for it: a member the recorder writes that the web does not declare, one the web requires that
// the recorder leaves out, or a wrong kind of value fails the kind's case with every issue path.

import { describe, test } from "vitest";
import { byKind, declared, decodeFaults, fixtures, isDeclared, reportFaults, type Indexed } from "./fixtures";

/** Why `name` cannot be read with: the text `declared` throws. */
function notDeclared(name: string): string {
  try {
    declared(name);
    return `${name} is declared`;
  } catch (error) {
    return (error as Error).message;
  }
}

/** The faults of each item through the first declared schema of `choices`, read at its `pick`; "not declared" when none is. */
function decodeEach<T>(
  file: string,
  kind: string,
  items: Indexed<T>[],
  choices: { name: string; pick: (item: T) => unknown; path: string }[],
): void {
  const choice = choices.find((c) => isDeclared(c.name));
  if (!choice) throw new Error(choices.map((c) => notDeclared(c.name)).join("; nor "));
  const schema = declared(choice.name);
  reportFaults(items.flatMap(({ index, value }) => decodeFaults(schema, choice.pick(value), `${file}[${index}] ${kind}`, choice.path)));
}

describe("events.json", () => {
  test.each(byKind(fixtures.events, (f) => f.event.type))("%s", (kind, frames) =>
    decodeEach("events.json", kind, frames, [
      { name: "ServerMessage", pick: (f) => f, path: "$" },
      { name: "DaemonEvent", pick: (f) => f.event, path: "$.event" },
    ]),
  );
});

describe("replies.json", () => {
  const kind = (f: (typeof fixtures.replies)[number]) =>
    f.result.type === "ok" ? `ok ${f.result.body.type}` : `err ${f.result.error.code}`;
  test.each(byKind(fixtures.replies, kind))("%s", (kind, frames) => {
    const faults: string[] = [];
    for (const { index, value } of frames) {
      const where = `replies.json[${index}] ${kind}`;
      const own =
        value.result.type === "ok"
          ? decodeFaults(declared("ResponseBody"), value.result.body, where, "$.result.body")
          : decodeFaults(declared("ApiError"), value.result.error, where, "$.result.error");
      // The frame around a sound body or error, once the frames are declared; a faulty one is
      // reported once, above.
      faults.push(...(own.length === 0 && isDeclared("ServerMessage") ? decodeFaults(declared("ServerMessage"), value, where) : own));
    }
    reportFaults(faults);
  });
});

describe("statuses.json", () => {
  test.each(byKind(fixtures.statuses, (s) => s.state.type))("%s", (kind, statuses) =>
    decodeEach("statuses.json", kind, statuses, [{ name: "RecorderStatus", pick: (s) => s, path: "$" }]),
  );
});

describe("commands.json", () => {
  test.each(byKind(fixtures.commands, (f) => f.command.type))("%s", (kind, frames) =>
    decodeEach("commands.json", kind, frames, [
      { name: "ClientMessage", pick: (f) => f, path: "$" },
      { name: "Command", pick: (f) => f.command, path: "$.command" },
    ]),
  );
});

describe("settings.json", () => {
  // Each list is named as its record in lower camel case: pcSettings holds PcSettings samples.
  const scopes = Object.entries(fixtures.settings).map(([key, list]) => [key[0]!.toUpperCase() + key.slice(1), list] as const);
  test.each(scopes)("%s", (name, list) => {
    const schema = declared(name);
    reportFaults(list.flatMap((value, index) => decodeFaults(schema, value, `settings.json ${name}[${index}]`)));
  });

  test.each(["pcSettings", "accountSettings", "settings", "pcSettingsMirror"])("holds samples of %s", (key) => {
    if (!fixtures.settings[key]?.length) throw new Error(`settings.json has no samples under ${key}; the web's declaration goes unchecked`);
  });
});
