import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

// The store is a composition of parts over one core: a part is handed the functions of the
// others it calls, so none of them imports the store, and their imports never run in a circle.

const folder = join(dirname(fileURLToPath(import.meta.url)), "../../packages/app/src/state");

/** Each file of the folder with the files of the folder it imports, types included. */
function folderImports(): Map<string, string[]> {
  const files = readdirSync(folder).filter((f) => /\.tsx?$/.test(f));
  const names = new Set(files.map((f) => f.replace(/\.tsx?$/, "")));
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const text = readFileSync(join(folder, file), "utf8");
    const imported = [...text.matchAll(/\bfrom\s+"\.\/([\w.-]+)"/g)].map((m) => m[1]!).filter((name) => names.has(name));
    graph.set(file.replace(/\.tsx?$/, ""), [...new Set(imported)]);
  }
  return graph;
}

/** A circle of imports as the files along it, or none. */
function circleIn(graph: Map<string, string[]>): string[] | null {
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const visit = (file: string): string[] | null => {
    if (state.get(file) === "done") return null;
    if (state.get(file) === "open") return [...path.slice(path.indexOf(file)), file];
    state.set(file, "open");
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      const found = visit(next);
      if (found) return found;
    }
    path.pop();
    state.set(file, "done");
    return null;
  };
  for (const file of graph.keys()) {
    const found = visit(file);
    if (found) return found;
  }
  return null;
}

describe("the store's parts", () => {
  const graph = folderImports();

  it("are read from the folder, the store with them", () => {
    expect(graph.get("store")).toEqual(expect.arrayContaining(["cloud", "playback", "placement-actions", "links"]));
  });

  it("never import the store", () => {
    expect([...graph].filter(([, imported]) => imported.includes("store")).map(([file]) => file)).toEqual([]);
  });

  it("import one another in no circle", () => {
    expect(circleIn(graph)).toBeNull();
  });
});
