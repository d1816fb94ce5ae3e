import { afterEach, describe, expect, it } from "vitest";
import { DesktopCloud } from "@halvane/app";
import { authorizedWebSocket, cloudFetch, cloudServices, fromBase64, shellCloudShell, storedSession, toBase64, WEBSOCKET_EVENT } from "../../src/main/cloud";
import { withCloudSignIn } from "../../src/main/host";
import { ScriptedClient } from "../support/scripted-client";
import { scriptedHost } from "../support/shell-bridge";

afterEach(() => {
  delete window.__HALVANE_SHELL__;
});

const settle = () => new Promise((r) => setTimeout(r, 0));
const text = (s: string) => toBase64(new TextEncoder().encode(s));

describe("the shell's cloud commands", () => {
  it("reads the stored session, a missing token or media origin as null, and no cloud as null", async () => {
    let reply: unknown = { url: "https://c.example", token: null, deviceName: "Desk" };
    scriptedHost({ cloud_session: () => reply });
    expect(await storedSession()).toStrictEqual({ url: "https://c.example", token: null, deviceName: "Desk", mediaOrigin: null });
    reply = { url: "https://c.example", token: "t", deviceName: "Desk", mediaOrigin: "http://127.0.0.1:4100/ab12" };
    expect(await storedSession()).toStrictEqual({ url: "https://c.example", token: "t", deviceName: "Desk", mediaOrigin: "http://127.0.0.1:4100/ab12" });
    reply = { url: "https://c.example", token: "", deviceName: "Desk", mediaOrigin: 7 };
    expect(await storedSession()).toStrictEqual({ url: "https://c.example", token: null, deviceName: "Desk", mediaOrigin: null });
    reply = null;
    expect(await storedSession()).toBeNull();
  });

  it("signs in with the login address and passes the shell's failure text on", async () => {
    const host = scriptedHost({
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the shell rejects with a bare text
      cloud_sign_in: (a) => (a.loginUrl === "https://c.example/login" ? "tok" : Promise.reject("another sign-in started")),
      cloud_forget_session: () => null,
    });
    expect(await shellCloudShell.signIn("https://c.example/login")).toBe("tok");
    await expect(shellCloudShell.signIn("x")).rejects.toBe("another sign-in started");
    await shellCloudShell.forgetSession();
    expect(host.commands()).toEqual(["cloud_sign_in", "cloud_sign_in", "cloud_forget_session"]);
  });

  it("withCloudSignIn routes sign-in to the cloud session and keeps every other member", async () => {
    const base = { kind: "desktop" as const, openSignIn: async (_url: string) => "redirected" as const, cancelSignIn: async () => {}, copyText: async () => true };
    const seen: string[] = [];
    const host = withCloudSignIn(base, { signIn: async (url) => (seen.push(url), "signedIn"), cancelSignIn: async () => void seen.push("cancel") });
    expect(await host.openSignIn("https://c.example/login")).toBe("signedIn");
    await host.cancelSignIn();
    expect(seen).toEqual(["https://c.example/login", "cancel"]);
    expect(host.copyText).toBe(base.copyText);
  });
});

describe("cloudFetch", () => {
  it("sends method, headers and a base64 body through the plug-in and streams the body back", async () => {
    const chunks = [text("{\"code\":"), text("\"PAIR\"}"), null];
    const host = scriptedHost({
      "plugin:http|fetch": () => 7,
      "plugin:http|fetch_send": () => ({ status: 201, headers: [["content-type", "application/json"], ["x-a", "1"]], url: "https://c.example/v1/devices/pairing-codes" }),
      "plugin:http|fetch_read_body": () => chunks.shift(),
    });
    const response = await cloudFetch("https://c.example/v1/devices/pairing-codes", {
      method: "POST",
      headers: { authorization: "Bearer tok", "content-type": "application/json" },
      body: JSON.stringify({ a: "ü" }),
    });
    expect(response.status).toBe(201);
    expect(response.headers.get("x-a")).toBe("1");
    expect(response.url).toBe("https://c.example/v1/devices/pairing-codes");
    expect(await response.json()).toEqual({ code: "PAIR" });
    const sent = host.calls[0]!.args;
    expect(sent).toMatchObject({ method: "POST", url: "https://c.example/v1/devices/pairing-codes" });
    expect(sent.headers).toEqual(expect.arrayContaining([["authorization", "Bearer tok"]]));
    expect(new TextDecoder().decode(fromBase64(String(sent.body)))).toBe('{"a":"ü"}');
    expect(host.calls.slice(1).every((c) => c.args.id === 7)).toBe(true);
  });

  it("gives a 204 no body and a GET no request body, and lets the plug-in's request go", async () => {
    const host = scriptedHost({
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => ({ status: 204, headers: {}, url: "u" }),
      "plugin:http|fetch_cancel_body": () => null,
    });
    const response = await cloudFetch("https://c.example/v1/x");
    expect(response.body).toBeNull();
    expect(host.calls[0]!.args.body).toBeNull();
    await settle();
    expect(host.commands()).toEqual(["plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_cancel_body"]);
    expect(host.calls[2]!.args).toEqual({ id: 1 });
  });

  it("rejects with the plug-in's refusal", async () => {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the shell rejects with a bare text
    scriptedHost({ "plugin:http|fetch": () => Promise.reject("url not allowed on the configured scope: https://evil.example/") });
    await expect(cloudFetch("https://evil.example/")).rejects.toBe("url not allowed on the configured scope: https://evil.example/");
  });

  it("an abort while waiting for the answer cancels the request and rejects as aborted", async () => {
    let answer: (v: unknown) => void = () => {};
    const host = scriptedHost({
      "plugin:http|fetch": () => 3,
      "plugin:http|fetch_send": () => new Promise((resolve) => (answer = resolve)),
      "plugin:http|fetch_cancel": () => null,
    });
    const abort = new AbortController();
    const pending = cloudFetch("https://c.example/v1/x", { signal: abort.signal });
    await settle();
    abort.abort();
    answer({ status: 200, headers: [], url: "u" });
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    expect(host.calls.find((c) => c.command === "plugin:http|fetch_cancel")?.args).toEqual({ id: 3 });
  });
});

describe("authorizedWebSocket", () => {
  it("connects with the bearer header, delivers its own text messages and closes on the peer's close", async () => {
    const host = scriptedHost({ "plugin:websocket|connect": () => 5, "plugin:websocket|send": () => null });
    const socket = authorizedWebSocket("wss://c.example/v1/gateway", "tok");
    const seen: unknown[] = [];
    socket.onopen = () => seen.push("open");
    socket.onmessage = (e) => seen.push(e.data);
    socket.onclose = (e) => seen.push(e);
    await settle();
    expect(host.calls[0]!.args).toEqual({ url: "wss://c.example/v1/gateway", headers: [["authorization", "Bearer tok"]] });
    expect(socket.readyState).toBe(1);
    socket.send("hello");
    host.emit(WEBSOCKET_EVENT, { id: 4, message: { type: "text", data: "not mine" } });
    host.emit(WEBSOCKET_EVENT, { id: 5, message: { type: "text", data: "frame" } });
    host.emit(WEBSOCKET_EVENT, { id: 5, message: { type: "close" } });
    host.emit(WEBSOCKET_EVENT, { id: 5, message: { type: "close", code: 1000 } });
    expect(seen).toEqual(["open", "frame", { code: 1006, reason: "connection lost" }]);
    expect(host.calls[1]!.args).toEqual({ id: 5, message: { type: "text", data: "hello" } });
  });

  it("keeps its own messages that arrive before the plug-in's answer", async () => {
    let connect: (id: number) => void = () => {};
    const host = scriptedHost({ "plugin:websocket|connect": () => new Promise((r) => (connect = r)) });
    const socket = authorizedWebSocket("wss://c.example/v1/gateway", "tok");
    const seen: unknown[] = [];
    socket.onmessage = (e) => seen.push(e.data);
    await settle();
    host.emit(WEBSOCKET_EVENT, { id: 8, message: { type: "text", data: "early" } });
    host.emit(WEBSOCKET_EVENT, { id: 3, message: { type: "text", data: "another socket's" } });
    connect(8);
    await settle();
    expect(seen).toEqual(["early"]);
  });

  it("closed before the plug-in connects: one close with the caller's code, and the late connection is closed", async () => {
    let connect: (id: number) => void = () => {};
    const host = scriptedHost({ "plugin:websocket|connect": () => new Promise((r) => (connect = r)), "plugin:websocket|send": () => null });
    const socket = authorizedWebSocket("wss://c.example/v1/gateway", null);
    const closes: unknown[] = [];
    socket.onclose = (e) => closes.push(e);
    await settle();
    expect(host.calls[0]!.args.headers).toEqual([]);
    socket.close(4000, "bye");
    socket.close();
    connect(9);
    await settle();
    expect(closes).toEqual([{ code: 4000, reason: "bye" }]);
    expect(socket.readyState).toBe(3);
    expect(host.calls.at(-1)).toEqual({ command: "plugin:websocket|send", args: { id: 9, message: { type: "close", code: 1000, reason: "" } } });
  });

  it("a refused connection reports an error, then closes with 1006 and the refusal", async () => {
    scriptedHost({ "plugin:websocket|connect": () => Promise.reject(new Error("url not allowed on the configured scope: wss://x/")) });
    const socket = authorizedWebSocket("wss://x/", "tok");
    const seen: unknown[] = [];
    socket.onerror = () => seen.push("error");
    socket.onclose = (e) => seen.push(e);
    await settle();
    expect(seen).toEqual(["error", { code: 1006, reason: "url not allowed on the configured scope: wss://x/" }]);
  });

  it("a failed send closes with 1006 \"send failed\"", async () => {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the shell rejects with a bare text
    scriptedHost({ "plugin:websocket|connect": () => 2, "plugin:websocket|send": () => Promise.reject("gone") });
    const socket = authorizedWebSocket("wss://c.example/v1/gateway", "tok");
    const closes: unknown[] = [];
    socket.onclose = (e) => closes.push(e);
    await settle();
    socket.send("x");
    await settle();
    expect(closes).toEqual([{ code: 1006, reason: "send failed" }]);
  });
});

describe("the cloud services of the desktop entry", () => {
  const session = { url: "https://c.example", token: "tok-1", deviceName: "Desk" };
  const recorder = () => new ScriptedClient();

  it("cloud events keep one gateway per listener, connected with the current token, closed when it stops", async () => {
    const host = scriptedHost({ "plugin:websocket|connect": () => 11, "plugin:websocket|send": () => null });
    const cloud = new DesktopCloud({ session, shell: shellCloudShell, recorder: recorder() });
    const services = cloudServices(cloud);
    const events: unknown[] = [];
    const stop = services.cloudEvents((e) => events.push(e));
    await settle();
    expect(host.calls[0]).toEqual({
      command: "plugin:websocket|connect",
      args: { url: "wss://c.example/v1/gateway", headers: [["authorization", "Bearer tok-1"]] },
    });
    host.emit(WEBSOCKET_EVENT, { id: 11, message: { type: "text", data: JSON.stringify({ type: "cloud", event: { type: "deviceOnline", deviceId: "d" } }) } });
    expect(events).toEqual([{ type: "deviceOnline", deviceId: "d" }]);
    stop();
    expect(host.calls.at(-1)).toMatchObject({ command: "plugin:websocket|send", args: { id: 11, message: { type: "close" } } });
  });

  it("the speed test reads the token at each request and sends no cookies", async () => {
    const host = scriptedHost({
      "plugin:http|fetch": () => 1,
      "plugin:http|fetch_send": () => ({ status: 401, headers: [["content-type", "application/json"]], url: "u" }),
      "plugin:http|fetch_read_body": (() => {
        const chunks = [text('{"code":"unauthorized","message":"signed out"}'), null];
        return () => chunks.shift() ?? null;
      })(),
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the shell rejects with a bare text
      "plugin:websocket|connect": () => Promise.reject("refused"),
    });
    const cloud = new DesktopCloud({ session: { ...session, token: null }, shell: shellCloudShell, recorder: recorder() });
    const run = cloudServices(cloud).speedTest.run(() => {});
    await expect(run).rejects.toMatchObject({ kind: { type: "api", code: "unauthorized" } });
    const ping = host.calls.find((c) => c.command === "plugin:http|fetch")!.args;
    expect(ping.url).toBe("https://c.example/v1/ingest/speedtest/ping");
    expect((ping.headers as [string, string][]).some(([n]) => n === "authorization")).toBe(false);
    expect(host.calls.find((c) => c.command === "plugin:websocket|connect")!.args).toEqual({ url: "wss://c.example/v1/ingest/speedtest/ws", headers: [] });
  });
});
