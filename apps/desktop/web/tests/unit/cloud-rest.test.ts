import { describe, expect, it, vi } from "vitest";
import { CALL_DEADLINE_MS, CloudClient, OvistError, placementKey, signInFailureFrom, withoutSignInFailure } from "@halvane/protocol";
import { requestUrl } from "../support/fetch";

interface Seen {
  url: string;
  init: RequestInit;
}

/** A fetch answering from a list of replies, noting each request. */
function scriptedFetch(...replies: (Response | Error)[]) {
  const seen: Seen[] = [];
  const fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    seen.push({ url: requestUrl(input), init: init ?? {} });
    const next = replies.shift();
    if (!next) throw new Error("no reply scripted");
    if (next instanceof Error) throw next;
    return next;
  }) as typeof globalThis.fetch;
  return { fetch, seen };
}

const device = (id: string, name = id) => ({ id, owner: "u1", name, role: "recorder", lastSeen: null, online: true, syncClipList: false });

const json = (status: number, body: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json", ...headers } });

describe("CloudClient requests", () => {
  it("a cloud that doesn't answer fails the call as unreachable at the deadline, and the request is aborted", async () => {
    vi.useFakeTimers();
    try {
      let signal: AbortSignal | null = null;
      const stalled = ((_: RequestInfo | URL, init?: RequestInit) =>
        new Promise<Response>((_, reject) => {
          signal = init?.signal ?? null;
          signal?.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
        })) as typeof globalThis.fetch;
      const client = new CloudClient({ baseUrl: "https://c.example", fetch: stalled });
      const call = client.listJobs().then(() => null, (e: unknown) => e as OvistError);
      await vi.advanceTimersByTimeAsync(CALL_DEADLINE_MS - 1);
      expect(signal!.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      const failure = await call;
      expect(signal!.aborted).toBe(true);
      expect(failure?.kind).toEqual({ type: "disconnected" });
      expect(failure?.message).toBe("Halvane Cloud is unreachable: no answer within 30 s");
    } finally {
      vi.useRealTimers();
    }
  });

  it("sends to the base without trailing slashes, with the bearer and no cookie", async () => {
    const f = scriptedFetch(json(200, [device("d1")]));
    const client = new CloudClient({ baseUrl: "https://cloud.example//", token: "t0k", fetch: f.fetch });
    expect(await client.listDevices()).toEqual([device("d1")]);
    const { url, init } = f.seen[0]!;
    expect(url).toBe("https://cloud.example/v1/devices");
    expect(init.method).toBe("GET");
    expect(init.credentials).toBe("omit");
    expect(init.headers).toEqual({ accept: "application/json", authorization: "Bearer t0k" });
    expect(init.body).toBeUndefined();
  });

  it("sends JSON bodies with their content type and browser credentials without a token", async () => {
    const f = scriptedFetch(json(200, device("d1", "Desk")));
    const client = new CloudClient({ baseUrl: "https://cloud.example", fetch: f.fetch });
    await client.renameDevice("a/b", "Desk");
    expect(f.seen[0]!.url).toBe("https://cloud.example/v1/devices/a%2Fb");
    expect(f.seen[0]!.init).toMatchObject({ method: "PATCH", credentials: "include", body: '{"name":"Desk"}' });
    expect(f.seen[0]!.init.headers).toEqual({ accept: "application/json", "content-type": "application/json" });
  });

  it.each([
    [{ starred: false, limit: 50 }, "/v1/clips?starred=false&limit=50"],
    [{}, "/v1/clips"],
    [{ game: null, cursor: "c 1", reviewed: true }, "/v1/clips?cursor=c+1&reviewed=true"],
  ])("listClips(%j) asks %s", async (query, path) => {
    const f = scriptedFetch(json(200, { clips: [], nextCursor: null }));
    await new CloudClient({ baseUrl: "https://c.example", fetch: f.fetch }).listClips(query);
    expect(f.seen[0]!.url).toBe(`https://c.example${path}`);
  });

  it("deleteSession adds placements=all only for all; a 204 resolves without reading a body", async () => {
    const f = scriptedFetch(new Response(null, { status: 204 }), new Response(null, { status: 204 }));
    const client = new CloudClient({ baseUrl: "https://c.example", fetch: f.fetch });
    await expect(client.deleteSession("s1", "all")).resolves.toBeUndefined();
    await client.deleteSession("s1");
    expect(f.seen.map((s) => s.url)).toEqual(["https://c.example/v1/sessions/s1?placements=all", "https://c.example/v1/sessions/s1"]);
  });

  it("maps failures: no answer, an ApiError with retry-after, an HTML 502, a non-JSON success", async () => {
    const f = scriptedFetch(
      new TypeError("Failed to fetch"),
      json(429, { code: "rateLimited", message: "slow down" }, { "retry-after": "30" }),
      new Response("<html>Bad Gateway</html>", { status: 502 }),
      new Response("not json", { status: 200 }),
    );
    const client = new CloudClient({ baseUrl: "https://c.example", fetch: f.fetch });
    const failure = (p: Promise<unknown>) => p.then(() => null, (e: unknown) => e);

    const offline = (await failure(client.listJobs())) as OvistError;
    expect(offline).toBeInstanceOf(OvistError);
    expect(offline.kind).toEqual({ type: "disconnected" });
    expect(offline.message).toBe("Halvane Cloud is unreachable: Failed to fetch");

    const limited = (await failure(client.listJobs())) as OvistError;
    expect(limited.kind).toEqual({ type: "api", code: "rateLimited" });
    expect(limited.retryAfterMs).toBe(30_000);

    const gateway = (await failure(client.listJobs())) as OvistError;
    expect(gateway.kind).toEqual({ type: "http", status: 502 });
    expect(gateway.message).toBe("Halvane Cloud answered 502");

    expect(await failure(client.listJobs())).toBeInstanceOf(SyntaxError);
  });

  it.each([
    ["a code the client knows", { code: "rateLimited", message: "slow down" }, { type: "api", code: "rateLimited" }, "slow down"],
    ["a code it doesn't know", { code: "teapot", message: "short and stout" }, { type: "http", status: 409 }, "Halvane Cloud answered 409"],
    ["a message that is no text", { code: "conflict", message: 5 }, { type: "http", status: 409 }, "Halvane Cloud answered 409"],
  ])("tells a failure with %s by its status unless the error is an ApiError", async (_name, body, kind, message) => {
    const client = new CloudClient({ baseUrl: "https://c.example", fetch: scriptedFetch(json(409, body)).fetch });
    const error = await client.listJobs().then(() => null, (e: unknown) => e);
    expect(error).toMatchObject({ kind, message });
  });

  it("account answers null for an unauthorized token, fails on a 500", async () => {
    const f = scriptedFetch(
      json(200, { id: "u1" }),
      json(200, { tier: "free" }),
      json(401, { code: "unauthorized", message: "signed out" }),
      json(500, { code: "internal", message: "boom" }),
    );
    const client = new CloudClient({ baseUrl: "https://c.example", token: "t", fetch: f.fetch });
    expect(await client.account()).toEqual({ user: { id: "u1" }, identities: null, plan: { tier: "free" } });
    expect(f.seen.map((s) => s.url)).toEqual(["https://c.example/v1/me", "https://c.example/v1/account/plan"]);
    expect(await client.account()).toBeNull();
    await expect(client.account()).rejects.toThrow("boom");
  });

  it("asks the playback ICE servers again only after a failure", async () => {
    const f = scriptedFetch(json(503, { code: "unavailable", message: "later" }), json(200, { stunUrls: [] }));
    const client = new CloudClient({ baseUrl: "https://c.example", fetch: f.fetch });
    await expect(client.playbackIce()).rejects.toThrow("later");
    expect(await client.playbackIce()).toEqual({ stunUrls: [] });
    expect(await client.playbackIce()).toEqual({ stunUrls: [] });
    expect(f.seen).toHaveLength(2);
  });
});

describe("CloudClient addresses", () => {
  const client = new CloudClient({ baseUrl: "https://cloud.example:8443/" });

  it("builds media, sign-in and gateway addresses on the base", () => {
    expect(client.host).toBe("cloud.example:8443");
    expect(client.signInUrl("steam", "/clips?x=1#top")).toBe("https://cloud.example:8443/v1/auth/steam/login?returnTo=%2Fclips%3Fx%3D1%23top");
    expect(client.clipVideoUrl("a b")).toBe("https://cloud.example:8443/v1/clips/a%20b/video");
    expect(client.filmstripIndexUrl({ type: "session", sessionId: "s" }, { from: 1000 }, "storyboard")).toBe(
      "https://cloud.example:8443/v1/sessions/s/storyboard/index.json?from=1000",
    );
    expect(client.gatewayUrl).toBe("wss://cloud.example:8443/v1/gateway");
    expect(new CloudClient({ baseUrl: "http://127.0.0.1:9" }).gatewayUrl).toBe("ws://127.0.0.1:9/v1/gateway");
  });

  it("keys placements", () => {
    expect(placementKey({ type: "cloud" })).toBe("cloud");
    expect(placementKey({ type: "device", deviceId: "d1" })).toBe("d1");
    expect(placementKey({ type: "device", deviceId: "d1", volumeId: "v2" })).toBe("d1:v2");
  });

  it.each([
    ["?signInError=refused&provider=steam&detail=nope", { reason: "refused", provider: "steam", detail: "nope" }],
    ["?signInError=linkedElsewhere&provider=discord&detail=", { reason: "linkedElsewhere", provider: "discord", detail: null }],
    ["?signInError=other&provider=steam", null],
    ["?signInError=failed&provider=github", null],
  ])("signInFailureFrom(%s)", (search, expected) => {
    expect(signInFailureFrom(search)).toEqual(expected);
  });

  it("drops the sign-in failure parameters and keeps the rest", () => {
    expect(withoutSignInFailure("?a=1&signInError=failed&provider=steam&detail=x&b=2")).toBe("?a=1&b=2");
    expect(withoutSignInFailure("?signInError=failed&provider=steam")).toBe("");
  });
});
