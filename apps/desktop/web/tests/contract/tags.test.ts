// The kinds of each tagged value and enum, as the web declares them, against the recorder's
// manifest, both ways: a kind the recorder writes that the web cannot read, and one the web
// declares that the recorder never writes.

import { test } from "vitest";
import { declaredTags, exportedTagSets, fixtures, reportFaults } from "./fixtures";

// Held even before they are declared: a missing or opaque one fails as "not declared".
const REQUIRED = ["DaemonEvent", "ResponseBody", "Command", "Problem", "PauseReason", "RecorderState", "ErrorCode"];

const exported = exportedTagSets();
const names = [...new Set([...REQUIRED, ...[...exported.keys()].filter((n) => Object.hasOwn(fixtures.manifest, n))])];

test.each(names)("%s", (name) => {
  const web = exported.get(name) ?? declaredTags(name);
  const recorder = fixtures.manifest[name];
  if (!recorder) throw new Error(`the recorder's manifest names no ${name}: the web declares kinds of a type the recorder does not write`);
  const unknownToWeb = recorder.filter((t) => !web.includes(t));
  const neverWritten = web.filter((t) => !recorder.includes(t));
  reportFaults([
    ...unknownToWeb.map((t) => `${name} ${t}: the recorder writes this kind and the web does not declare it`),
    ...neverWritten.map((t) => `${name} ${t}: the web declares this kind and the recorder never writes it`),
  ]);
});
