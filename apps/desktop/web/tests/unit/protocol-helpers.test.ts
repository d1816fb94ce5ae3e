import { describe, expect, it, vi } from "vitest";
import { CATALOG_TIMEOUT_MS, GamesClient, canonicalKey, captureBitrateKbps, decodePeaks, tileAt, windowQuery } from "@halvane/protocol";
import { requestUrl } from "../support/fetch";

const S = 1_000_000;

describe("tileAt", () => {
  const index = {
    tileWidth: 160,
    tileHeight: 90,
    sheets: ["s0"],
    tiles: [
      { start: 0, end: 2 * S, sheet: 0, x: 0, y: 0 },
      { start: 4 * S, end: 6 * S, sheet: 0, x: 160, y: 0 },
    ],
  };
  it.each([
    [-1, null],
    [0, 0],
    [3 * S, null],
    [4 * S, 1],
    [6 * S, null],
  ])("at %s µs gives tile %s", (t, which) => {
    expect(tileAt(index, t)).toBe(which === null ? null : index.tiles[which]);
  });
});

describe("decodePeaks", () => {
  const header = (flags: number, length: number, extra: number) => {
    const bytes = new Uint8Array(24 + extra);
    const v = new DataView(bytes.buffer);
    v.setInt32(0, 2, true);
    v.setUint32(4, flags, true);
    v.setInt32(8, 48000, true);
    v.setInt32(12, 480, true);
    v.setUint32(16, length, true);
    return { bytes, v };
  };
  it("reads a growing 16-bit file as far as its whole pixels", () => {
    const { bytes, v } = header(0, 1000, 4 * 600 + 3);
    v.setInt16(24 + 4 * 599, -7, true);
    v.setInt16(24 + 4 * 599 + 2, 9, true);
    const peaks = decodePeaks(bytes);
    if (peaks instanceof Error) throw peaks;
    expect(peaks.length).toBe(600);
    expect([peaks.min[599], peaks.max[599]]).toEqual([-7, 9]);
  });
  it("keeps 8-bit values unscaled and reads a bare header as zero pixels", () => {
    const { bytes } = header(1, 1, 2);
    bytes[24] = 0x80;
    bytes[25] = 0x7f;
    const peaks = decodePeaks(bytes);
    if (peaks instanceof Error) throw peaks;
    expect([peaks.min[0], peaks.max[0], peaks.valueBytes]).toEqual([-128, 127, 1]);
    const empty = decodePeaks(header(0, 5, 0).bytes);
    expect(empty instanceof Error ? empty : empty.length).toBe(0);
  });
  it("refuses a short file and another version", () => {
    expect(decodePeaks(new Uint8Array(23))).toEqual(new Error("peaks file is shorter than its header"));
    const { bytes, v } = header(0, 0, 0);
    v.setInt32(0, 1, true);
    expect(decodePeaks(bytes)).toEqual(new Error("unsupported peaks version 1"));
  });
});

describe("captureBitrateKbps", () => {
  it.each([
    [1920, 1080, 60, "h264", "balanced", 20_000],
    [2560, 1440, 120, "hevc", "high", 43_300],
    [640, 360, 30, "av1", "balanced", 1_500],
    [7680, 4320, 240, "h264", "maximum", 150_000],
  ] as const)("%sx%s at %s fps %s %s gives %s", (w, h, fps, codec, q, kbps) => {
    expect(captureBitrateKbps(w, h, fps, codec, q)).toBe(kbps);
  });
});

describe("canonicalKey", () => {
  it.each([
    [" keye ", "E"],
    ["Digit1", "1"],
    ["Num7", "NUMPAD7"],
    ["PgDn", "PAGEDOWN"],
    [";", "SEMICOLON"],
    ["F10", "F10"],
  ])("%j is %j", (key, canonical) => expect(canonicalKey(key)).toBe(canonical));
});

describe("windowQuery", () => {
  it.each([
    [undefined, ""],
    [{}, ""],
    [{ from: 5_000_000 }, "?from=5000000"],
    [{ from: 1, to: 2 }, "?from=1&to=2"],
    [{ from: Number.NaN, to: 2 }, "?to=2"],
    [{ from: 1, to: Number.POSITIVE_INFINITY }, "?from=1"],
  ])("%j gives %j", (w, q) => expect(windowQuery(w)).toBe(q));
});

describe("GamesClient", () => {
  it("asks for the lower-cased file name of a Windows path and reads 404 as unknown", async () => {
    const asked: string[] = [];
    const client = new GamesClient({
      baseUrl: "https://cloud.example/",
      fetch: async (input) => {
        asked.push(requestUrl(input));
        return new Response("{}", { status: 404 });
      },
    });
    await expect(client.byProcess("C:\\Games\\Foo\\Foo.EXE")).resolves.toBeNull();
    expect(asked).toEqual(["https://cloud.example/v1/games/by-process/foo.exe"]);
  });

  it.each([
    ["a reply that never comes", () => new Promise<Response>(() => {})],
    ["a body that never ends", async () => new Response(new ReadableStream({ start: () => {} }))],
  ])("gives up on %s at its deadline, with a timeout, and aborts the request", async (_name, reply) => {
    vi.useFakeTimers();
    try {
      let signal: AbortSignal | null = null;
      const client = new GamesClient({
        baseUrl: "https://cloud.example",
        fetch: (_input, init) => {
          signal = init?.signal ?? null;
          return reply();
        },
      });
      const answer = client.game("cs2");
      const failed = expect(answer).rejects.toMatchObject({ message: `The game catalog didn't answer within ${CATALOG_TIMEOUT_MS / 1000} s`, kind: { type: "timeout" } });
      await vi.advanceTimersByTimeAsync(CATALOG_TIMEOUT_MS);
      await failed;
      expect(signal!.aborted).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
