import { describe, expect, it } from "vitest";
import { DesktopCloud, bearerFetch, mediaOrigin, viaShell, type CloudShell, type DesktopCloudState } from "@halvane/app";
import { ScriptedClient } from "../support/scripted-client";
import { requestUrl } from "../support/fetch";

const CLOUD = "https://cloud.example";
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

/** A stand-in cloud: devices, pairing codes, /me and the plan, with one accepted token. */
function standIn(options: { token?: string; devices?: string[] } = {}) {
  const seen: { method: string; url: string; authorization: string | null; credentials?: RequestCredentials }[] = [];
  let devices = options.devices ?? [];
  let accepted = options.token ?? "tok-1";
  const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = requestUrl(input);
    const authorization = new Headers(init?.headers).get("authorization");
    seen.push({ method: init?.method ?? "GET", url, authorization, credentials: init?.credentials });
    if (authorization !== `Bearer ${accepted}`) return json(401, { code: "unauthorized", message: "not signed in" });
    const path = new URL(url).pathname;
    if (path === "/v1/devices") return json(200, devices.map((id) => ({ id, owner: "u1", name: id, role: "recorder", lastSeen: null, online: true, syncClipList: false })));
    if (path === "/v1/devices/pairing-codes") return json(200, { code: "PAIR-42", expiresAt: 1 });
    if (path === "/v1/me") return json(200, { id: "u1" });
    if (path === "/v1/account/plan") return json(200, { tier: "free" });
    if (path === "/v1/auth/logout") return new Response(null, { status: 204 });
    return json(404, { code: "notFound", message: path });
  }) as typeof globalThis.fetch;
  return {
    fetch,
    seen,
    accept: (token: string) => (accepted = token),
    setDevices: (ids: string[]) => (devices = ids),
  };
}

/** The shell's cloud commands, each answer settled by the test. */
function scriptedShell() {
  const calls: string[] = [];
  const waits: { resolve: (token: string) => void; reject: (e: Error) => void }[] = [];
  const shell: CloudShell = {
    signIn: (url) => {
      calls.push(`signIn ${url}`);
      return new Promise<string>((resolve, reject) => waits.push({ resolve, reject }));
    },
    cancelSignIn: async () => {
      calls.push("cancel");
      waits.shift()?.reject(new Error("the sign-in was cancelled"));
    },
    forgetSession: async () => void calls.push("forget"),
  };
  return { shell, calls, waits };
}

const linked = (url: string, deviceId: string) => ({ type: "cloudLink", link: { type: "linked", url, deviceId, connected: true } });
const unlinked = { type: "cloudLink", link: { type: "unlinked" } };

function setUp(token: string | null, cloud = standIn(), mediaOrigin?: string | null) {
  const recorder = new ScriptedClient()
    .on("getCloudLink", unlinked)
    .on("unlinkCloud", unlinked)
    .on("linkCloud", (c) => linked(String(c.url), "dev-9"));
  const shell = scriptedShell();
  const desktop = new DesktopCloud({ session: { url: `${CLOUD}/`, token, deviceName: "Gaming PC", mediaOrigin }, shell: shell.shell, recorder, fetch: cloud.fetch });
  const states: DesktopCloudState[] = [];
  desktop.onStateChange((s) => states.push(s));
  return { desktop, recorder, shell, cloud, states };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("DesktopCloud pairing", () => {
  it("pairs the recorder when it connects with a stored token: a code asked with the bearer, then linkCloud", async () => {
    const { desktop, recorder, cloud } = setUp("tok-1");
    expect(desktop.state).toEqual({ session: { type: "signedIn" }, recorder: { type: "unknown" } });
    recorder.setConnection({ type: "open" });
    await expect(desktop.linkRecorder()).resolves.toBe("dev-9");
    const asked = cloud.seen.find((s) => s.url.endsWith("/v1/devices/pairing-codes"))!;
    expect(asked).toMatchObject({ method: "POST", authorization: "Bearer tok-1", credentials: "omit" });
    expect(recorder.sent.filter((c) => c.type === "linkCloud")).toEqual([{ type: "linkCloud", url: CLOUD, code: "PAIR-42", name: "Gaming PC" }]);
    expect(desktop.state.recorder).toEqual({ type: "linked", deviceId: "dev-9" });
  });

  it("a stored session without a token starts signed out and does not pair", async () => {
    const { desktop, recorder } = setUp(null);
    expect(desktop.state).toEqual({ session: { type: "signedOut" }, recorder: { type: "unknown" } });
    recorder.setConnection({ type: "open" });
    await settle();
    expect(recorder.sent).toEqual([]);
    expect(await desktop.account()).toBeNull();
  });

  it.each([
    ["another cloud", linked("https://other.example", "dev-1"), ["dev-1"]],
    ["a device the account no longer lists", linked(CLOUD, "dev-gone"), ["dev-1"]],
  ])("unlinks a recorder linked to %s and pairs again", async (_, link, devices) => {
    const cloud = standIn({ devices });
    const { desktop, recorder } = setUp("tok-1", cloud);
    recorder.on("getCloudLink", link);
    await desktop.linkRecorder();
    expect(recorder.sentTypes()).toEqual(["getCloudLink", "unlinkCloud", "linkCloud"]);
  });

  it("keeps a link to a listed device of this cloud, and runs one pairing at a time", async () => {
    const { desktop, recorder } = setUp("tok-1", standIn({ devices: ["dev-3"] }));
    recorder.on("getCloudLink", linked(`${CLOUD}:443`, "dev-3"));
    const [a, b] = [desktop.linkRecorder(), desktop.linkRecorder()];
    expect(a).toBe(b);
    expect(await a).toBe("dev-3");
    expect(recorder.sentTypes()).toEqual(["getCloudLink"]);
  });

  it("a link answer that is not linked fails the pairing with the recorder's state", async () => {
    const { desktop, recorder } = setUp("tok-1");
    recorder.on("linkCloud", unlinked);
    await expect(desktop.linkRecorder()).rejects.toThrow("the recorder didn't link");
    expect(desktop.state.recorder).toEqual({ type: "failed", message: "the recorder didn't link" });
  });
});

describe("DesktopCloud session", () => {
  it("two quick sign-ins settle with the second; the shell's token becomes the bearer", async () => {
    const { desktop, shell, cloud, states } = setUp(null);
    const first = desktop.signIn("https://cloud.example/v1/auth/steam/login?returnTo=%2F");
    const second = desktop.signIn("https://cloud.example/v1/auth/discord/login?returnTo=%2F");
    expect(desktop.state.session).toEqual({ type: "signingIn" });
    shell.waits[0]!.reject(new Error("another sign-in started"));
    await settle();
    expect(desktop.state.session).toEqual({ type: "signingIn" });
    cloud.accept("tok-2");
    shell.waits[1]!.resolve("tok-2");
    await expect(first).resolves.toBe("signedIn");
    await expect(second).resolves.toBe("signedIn");
    expect(desktop.sessionToken).toBe("tok-2");
    expect(desktop.state).toEqual({ session: { type: "signedIn" }, recorder: { type: "linked", deviceId: "dev-9" } });
    expect(states.map((s) => s.session.type)).not.toContain("signedOut");
  });

  it("three sign-ins, each overtaken while the one before still waits, all settle with the third", async () => {
    const { desktop, shell, cloud } = setUp(null);
    const login = "https://cloud.example/v1/auth/steam/login";
    const calls = [desktop.signIn(login), desktop.signIn(login)];
    shell.waits[0]!.reject(new Error("another sign-in started"));
    await settle();
    calls.push(desktop.signIn(login));
    shell.waits[1]!.reject(new Error("another sign-in started"));
    await settle();
    cloud.accept("tok-3");
    shell.waits[2]!.resolve("tok-3");
    expect(await Promise.all(calls)).toEqual(["signedIn", "signedIn", "signedIn"]);
  });

  it("a cancelled sign-in returns to the state before it", async () => {
    const { desktop, shell } = setUp(null);
    await desktop.cancelSignIn();
    expect(shell.calls).toEqual([]);
    const waiting = desktop.signIn("https://cloud.example/v1/auth/steam/login");
    await desktop.cancelSignIn();
    await expect(waiting).rejects.toThrow("the sign-in was cancelled");
    expect(desktop.state.session).toEqual({ type: "signedOut" });
  });

  it("a pairing failure after the sign-in keeps the user signed in", async () => {
    const { desktop, shell, recorder } = setUp(null);
    recorder.on("linkCloud", new Error("the code expired"));
    const signing = desktop.signIn("https://cloud.example/v1/auth/steam/login");
    shell.waits[0]!.resolve("tok-1");
    await expect(signing).rejects.toThrow("Signed in, but this PC couldn't join your account: the code expired");
    expect(desktop.state).toEqual({ session: { type: "signedIn" }, recorder: { type: "failed", message: "the code expired" } });
  });

  it("account with a refused token signs out and forgets the stored session", async () => {
    const { desktop, shell } = setUp("revoked");
    expect(await desktop.account()).toBeNull();
    expect(desktop.state.session).toEqual({ type: "signedOut" });
    expect(desktop.sessionToken).toBeNull();
    expect(shell.calls).toEqual(["forget"]);
  });

  it("signOut unlinks a recorder linked to this cloud, ends the session and forgets it", async () => {
    const { desktop, recorder, shell, cloud } = setUp("tok-1");
    recorder.on("getCloudLink", linked(CLOUD, "dev-9"));
    await desktop.signOut();
    expect(recorder.sentTypes()).toEqual(["getCloudLink", "unlinkCloud"]);
    expect(cloud.seen.at(-1)).toMatchObject({ method: "POST", url: `${CLOUD}/v1/auth/logout`, authorization: "Bearer tok-1" });
    expect(desktop.state).toEqual({ session: { type: "signedOut" }, recorder: { type: "unlinked" } });
    expect(shell.calls).toEqual(["forget"]);
  });

  it.each([
    ["the recorder is away", "getCloudLink"],
    ["the recorder can't unlink", "unlinkCloud"],
  ] as const)("signOut fails before the session is touched when %s", async (_, failing) => {
    const { desktop, recorder, shell, cloud } = setUp("tok-1");
    recorder.on("getCloudLink", linked(CLOUD, "dev-9"));
    recorder.on(failing, new Error("connection lost"));
    const before = desktop.state;
    const seen = cloud.seen.length;
    await expect(desktop.signOut()).rejects.toThrow("connection lost");
    expect(desktop.state).toEqual(before);
    expect(desktop.sessionToken).toBe("tok-1");
    expect(shell.calls).toEqual([]);
    expect(cloud.seen.length).toBe(seen);
  });

  it("signOut leaves a recorder linked to another cloud alone", async () => {
    const { desktop, recorder, shell } = setUp("tok-1");
    recorder.on("getCloudLink", linked("https://other.example", "dev-9"));
    await desktop.signOut();
    expect(recorder.sentTypes()).toEqual(["getCloudLink"]);
    expect(desktop.state).toEqual({ session: { type: "signedOut" }, recorder: { type: "unlinked" } });
    expect(shell.calls).toEqual(["forget"]);
  });
});

describe("media addresses and the bearer fetch", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit", "ovist-media://localhost"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120", "http://ovist-media.localhost"],
  ])("mediaOrigin(%s)", (agent, origin) => {
    expect(mediaOrigin(agent)).toBe(origin);
  });

  it.each([
    [`${CLOUD}/v1/clips/abc/video`, "ovist-media://localhost/v1/clips/abc/video"],
    [CLOUD, CLOUD],
    ["https://cloud.example.evil/v1/clips/abc/video", "https://cloud.example.evil/v1/clips/abc/video"],
    ["https://other.example/v1/x", "https://other.example/v1/x"],
  ])("viaShell(%s)", (url, expected) => {
    expect(viaShell(url, CLOUD, "ovist-media://localhost")).toBe(expected);
  });

  it("DesktopCloud moves clip, segment and sheet addresses onto the media scheme only", () => {
    const { desktop } = setUp("tok-1");
    const origin = mediaOrigin();
    expect(desktop.clipVideoUrl("abc")).toBe(`${origin}/v1/clips/abc/video`);
    expect(desktop.segmentUrl("s1", 3)).toBe(`${origin}/v1/sessions/s1/segments/3`);
    expect(desktop.peaksUrl({ type: "clip", clipId: "c" }, "mic", 50)).toBe(`${CLOUD}/v1/clips/c/peaks/mic-50.dat`);
  });

  it("DesktopCloud puts every media address, relayed playback pieces too, on the origin the shell named", () => {
    const served = "http://127.0.0.1:4100/ab12";
    const { desktop } = setUp("tok-1", undefined, served);
    expect(desktop.clipVideoUrl("abc")).toBe(`${served}/v1/clips/abc/video`);
    expect(desktop.clipThumbnailUrl("abc")).toBe(`${served}/v1/clips/abc/thumbnail`);
    expect(desktop.segmentUrl("s1", 3)).toBe(`${served}/v1/sessions/s1/segments/3`);
    expect(desktop.filmstripSheetUrl({ type: "session", sessionId: "s1" }, "00000001.jpg")).toBe(`${served}/v1/sessions/s1/filmstrip/00000001.jpg`);
    expect(desktop.playbackPieceUrl("p-1", 7)).toBe(`${served}/v1/playbacks/p-1/pieces/7`);
    expect(desktop.peaksUrl({ type: "clip", clipId: "c" }, "mic", 50)).toBe(`${CLOUD}/v1/clips/c/peaks/mic-50.dat`);
    // None named: the media scheme, for playback pieces as for the rest.
    expect(setUp("tok-1", undefined, null).desktop.playbackPieceUrl("p-1", 7)).toBe(`${mediaOrigin()}/v1/playbacks/p-1/pieces/7`);
  });

  it("bearerFetch reads the token at each request and never sends cookies", async () => {
    const seen: RequestInit[] = [];
    const base = (async (_: RequestInfo | URL, init?: RequestInit) => (seen.push(init!), new Response(null, { status: 204 }))) as typeof fetch;
    const holder = { token: "a" as string | null };
    const f = bearerFetch(base, holder);
    await f("https://x/", { headers: { accept: "application/json" }, credentials: "include" });
    holder.token = null;
    await f("https://x/");
    expect(new Headers(seen[0]!.headers).get("authorization")).toBe("Bearer a");
    expect(new Headers(seen[0]!.headers).get("accept")).toBe("application/json");
    expect(new Headers(seen[1]!.headers).has("authorization")).toBe(false);
    expect(seen.map((i) => i.credentials)).toEqual(["omit", "omit"]);
  });
});
