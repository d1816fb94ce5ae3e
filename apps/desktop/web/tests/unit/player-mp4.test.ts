import { describe, expect, it } from "vitest";
import { HttpSource, MAX_MOOV, Mp4Error, adtsStream, parseAudioConfig, parseAudioTracks, readMoov, type ByteSource } from "../../packages/app/src/player/audio/mp4";
import { MemorySource, aacTrak, box, concat, ftyp, moov, u32, videoTrak, wideBox } from "../support/mp4";

const LC_48K_STEREO = new Uint8Array([0x11, 0x90]);

const track = (over: Partial<Parameters<typeof aacTrak>[0]> = {}) =>
  aacTrak({ id: 2, config: LC_48K_STEREO, timescale: 48000, stts: [[3, 1024]], sizes: [10, 11, 12], chunks: [{ offset: 100, samples: 3 }], ...over });

async function failure(p: Promise<unknown> | (() => unknown)): Promise<string> {
  try {
    await (typeof p === "function" ? p() : p);
  } catch (e) {
    expect(e).toBeInstanceOf(Mp4Error);
    return (e as Error).message;
  }
  throw new Error("did not fail");
}

describe("ADTS framing", () => {
  it("heads a 371-byte frame of config 0x11 0x90 with FF F1 4C 80 2F 5F FC", () => {
    const out = adtsStream(LC_48K_STEREO, [new Uint8Array(371).fill(7)]);
    expect(out.length).toBe(378);
    expect([...out.subarray(0, 7)].map((b) => b.toString(16).toUpperCase())).toEqual(["FF", "F1", "4C", "80", "2F", "5F", "FC"]);
    expect(out[7]).toBe(7);
  });

  it.each([
    [[0x11, 0x90], { objectType: 2, sampleRate: 48000, channels: 2 }],
    [[0x12, 0x10], { objectType: 2, sampleRate: 44100, channels: 2 }],
    [[0x11, 0x88], { objectType: 2, sampleRate: 48000, channels: 1 }],
  ])("reads the config %j", (bytes, want) => {
    expect(parseAudioConfig(new Uint8Array(bytes))).toMatchObject(want);
  });

  it("frames each frame back to back", () => {
    const out = adtsStream(LC_48K_STEREO, [new Uint8Array(3), new Uint8Array(5)]);
    expect(out.length).toBe(10 + 12);
    expect([out[10], out[11]]).toEqual([0xff, 0xf1]);
  });
});

describe("finding the moov box", () => {
  it("walks top-level headers to the moov and reads it whole", async () => {
    const m = moov(1000, track());
    const file = new MemorySource(concat(ftyp(), box("free", new Uint8Array(30)), m, box("mdat", new Uint8Array(64))));
    expect(await readMoov(file)).toEqual(m);
    // Headers are read 16 bytes at a time; the moov in one read.
    expect(file.reads.slice(0, -1).every(([s, e]) => e - s <= 16)).toBe(true);
    expect(file.reads.at(-1)![1] - file.reads.at(-1)![0]).toBe(m.length);
  });

  it("finds a moov behind a 64-bit mdat", async () => {
    const m = moov(1000, track());
    expect(await readMoov(new MemorySource(concat(ftyp(), wideBox("mdat", new Uint8Array(100)), m)))).toEqual(m);
  });

  it.each([
    ["ftyp and mdat alone", concat(ftyp(), box("mdat", new Uint8Array(20))), "no moov box"],
    ["a moov past the file's end", concat(ftyp(), u32(5000), new TextEncoder().encode("moov"), new Uint8Array(40)), "broken moov box"],
    ["a box shorter than its header", concat(ftyp(), u32(4), new TextEncoder().encode("free")), "broken free box"],
  ])("%s fails with %s", async (_, bytes, text) => {
    expect(await failure(readMoov(new MemorySource(bytes)))).toBe(text);
  });

  it("refuses a moov over 64 MiB without reading it", async () => {
    const reads: number[] = [];
    const huge: ByteSource = {
      size: async () => 200 * 1024 * 1024,
      read: async (start, end) => {
        reads.push(end - start);
        return concat(u32(MAX_MOOV + 9), new TextEncoder().encode("moov"), new Uint8Array(8));
      },
    };
    expect(await failure(readMoov(huge))).toBe("broken moov box");
    expect(Math.max(...reads)).toBe(16);
  });
});

describe("the audio tracks of a moov", () => {
  it("places each frame by its chunk and size and times it on the media clock", () => {
    const [t] = parseAudioTracks(moov(1000, videoTrak(1), aacTrak({ id: 2, config: LC_48K_STEREO, timescale: 48000, stts: [[4, 1024]], sizes: [10, 11, 12, 13], chunks: [{ offset: 100, samples: 3 }, { offset: 500, samples: 1 }] })));
    expect(t).toMatchObject({ id: 2, sampleRate: 48000, channels: 2 });
    expect(t!.frames.map((f) => [f.offset, f.size])).toEqual([[100, 10], [110, 11], [121, 12], [500, 13]]);
    expect(t!.frames[3]!.time).toBeCloseTo(3072 / 48000, 9);
    expect(t!.frameDuration).toBeCloseTo(1024 / 48000, 9);
  });

  it("shifts a 500 ms empty edit followed by media time 1024 at 48 kHz by 0.5 − 0.021333 s", () => {
    const [t] = parseAudioTracks(moov(1000, track({ edits: [[500, -1], [3000, 1024]] })));
    expect(t!.frames[0]!.time).toBeCloseTo(0.5 - 1024 / 48000, 9);
    expect(0.5 - 1024 / 48000).toBeCloseTo(0.478667, 6);
  });

  it("takes co64 over stco when a table holds both", () => {
    const [t] = parseAudioTracks(moov(1000, track({ chunks: [{ offset: 2 ** 33, samples: 3 }], both: { stco: [100] } })));
    expect(t!.frames[0]!.offset).toBe(2 ** 33);
  });

  it("keeps every sound track in file order and skips video", () => {
    const tracks = parseAudioTracks(moov(1000, videoTrak(1), track({ id: 2 }), track({ id: 3 })));
    expect(tracks.map((t) => t.id)).toEqual([2, 3]);
  });

  it.each([
    ["more samples than stsz holds", () => {
      const m = moov(1000, track());
      // The stsz count sits 8 bytes after its "stsz" type; raise it from 3 to 3,000,000.
      const at = new TextDecoder("latin1").decode(m).indexOf("stsz") + 12;
      new DataView(m.buffer).setUint32(at, 3_000_000);
      return m;
    }, "incomplete sample table"],
    ["more chunks than stco holds", () => {
      const m = moov(1000, track());
      const at = new TextDecoder("latin1").decode(m).indexOf("stco") + 8;
      new DataView(m.buffer).setUint32(at, 1 << 30);
      return m;
    }, "incomplete sample table"],
    ["not a moov at all", () => box("free", new Uint8Array(8)), "not a moov box"],
  ])("%s fails with %s", async (_, make, text) => {
    expect(await failure(() => parseAudioTracks(make()))).toBe(text);
  });
});

describe("reading over HTTP", () => {
  const fetcher = (answer: (range: string) => Response) => {
    const ranges: string[] = [];
    const f = (async (_: RequestInfo | URL, init?: RequestInit) => {
      const range = new Headers(init?.headers).get("range") ?? "";
      ranges.push(range);
      return answer(range);
    }) as typeof fetch;
    return { f, ranges };
  };

  it("learns the size from bytes=0-0 and reads ranges after", async () => {
    const { f, ranges } = fetcher((range) =>
      range === "bytes=0-0" ? new Response(new Uint8Array(1), { status: 206, headers: { "content-range": "bytes 0-0/4096" } }) : new Response(new Uint8Array(16).fill(3), { status: 206 }),
    );
    const source = new HttpSource("http://x/file.mp4?token=t", f);
    expect(await source.size()).toBe(4096);
    expect(await source.size()).toBe(4096);
    expect((await source.read(0, 16))[0]).toBe(3);
    expect(ranges).toEqual(["bytes=0-0", "bytes=0-15"]);
  });

  it("cuts the asked bytes out of a whole-file 200", async () => {
    const whole = Uint8Array.from({ length: 64 }, (_, i) => i);
    const { f } = fetcher(() => new Response(whole, { status: 200 }));
    expect([...(await new HttpSource("http://x/f", f).read(10, 13))]).toEqual([10, 11, 12]);
  });

  it("a 404 fails with media answered 404", async () => {
    const { f } = fetcher(() => new Response("gone", { status: 404 }));
    expect(await failure(new HttpSource("http://x/f?token=secret", f).size())).toBe("media answered 404");
  });
});
