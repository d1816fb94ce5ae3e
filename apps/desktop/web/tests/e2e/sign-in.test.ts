import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch, twinPage, type TwinAnswer } from "./support/browser";
import { StandInCloud, httpPluginTwin } from "./support/cloud";
import { buildPage } from "./support/kit-page";
import { serve } from "./support/server";

const kitRoot = new URL("./sign-in-kit", import.meta.url).pathname;
const TOKEN = "tok-from-browser";

/** The shell's sign-in as a twin: each cloud_sign_in waits until the test settles it. */
function signInTwin(cloud: StandInCloud) {
  const waits: { loginUrl: string; resolve: (token: string) => void; reject: (error: Error) => void }[] = [];
  const http = httpPluginTwin(cloud.origin);
  const answer: TwinAnswer = (command, args) => {
    if (command === "cloud_session") return { url: cloud.origin, token: null, deviceName: "Kit PC" };
    if (command.startsWith("plugin:http|")) return http(command, args);
    if (command === "cloud_sign_in") {
      // A new sign-in ends the one still waiting, as the shell does.
      waits.at(-1)?.reject(new Error("another sign-in started"));
      return new Promise<string>((resolve, reject) => waits.push({ loginUrl: (args as { loginUrl: string }).loginUrl, resolve, reject })); // cast: what the page asked of the shell's twin, not the recorder's
    }
    if (command === "cloud_cancel_sign_in") {
      waits.at(-1)?.reject(new Error("the sign-in was cancelled"));
      return null;
    }
    return null;
  };
  return { answer, waits };
}

describe("the sign-in button in Chromium over the shell twin", () => {
  const out = mkdtempSync(join(tmpdir(), "halvane-sign-in-kit-"));
  const cloud = new StandInCloud(TOKEN);
  let browser: Browser;
  let site: Awaited<ReturnType<typeof serve>>;

  beforeAll(async () => {
    await Promise.all([buildPage(kitRoot, out), cloud.start()]);
    site = await serve(out);
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await cloud.close();
    rmSync(out, { recursive: true, force: true });
  });

  const open = async () => {
    const shell = signInTwin(cloud);
    const twin = await twinPage(browser, { answer: shell.answer });
    await twin.page.goto(`${site.origin}/clips?x=1#top`);
    await twin.page.getByRole("button", { name: "Sign in" }).waitFor();
    return { ...twin, shell };
  };

  it("signs in with Steam, keeps the return address, settles a second click with its outcome and pairs the recorder", async () => {
    const { page, shell, context, violations } = await open();
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("dialog", { name: "Sign in to Halvane Cloud" }).waitFor();
    // The strip draws all four capsules inside the popover, none cut off.
    const strip = await page.evaluate(() => {
      const box = document.querySelector(".sign-in-popover")!.getBoundingClientRect();
      return [...document.querySelectorAll(".sign-in-strip .capsule")].map((c) => {
        const r = c.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && r.left >= box.left && r.right <= box.right;
      });
    });
    expect(strip).toEqual([true, true, true, true]);
    await page.getByRole("button", { name: "Continue with Steam" }).click();
    await expect.poll(() => shell.waits.length).toBe(1);
    expect(shell.waits[0]!.loginUrl).toBe(`${cloud.origin}/v1/auth/steam/login?returnTo=%2Fclips%3Fx%3D1%23top`);
    await page.getByRole("button", { name: "Signing in…" }).click();
    await page.getByRole("dialog", { name: "Continue in your browser" }).waitFor();
    await page.getByRole("button", { name: "Open again" }).click();
    await expect.poll(() => shell.waits.length).toBe(2);
    expect(await page.getByRole("dialog", { name: "Continue in your browser" }).count()).toBe(1);
    shell.waits[1]!.resolve(TOKEN);
    await expect.poll(() => page.getByTestId("outcome").textContent()).toBe("signedIn");
    const pairing = cloud.seen.find((s) => s.path === "/v1/devices/pairing-codes")!;
    expect(pairing.authorization).toBe(`Bearer ${TOKEN}`);
    const linked = await page.evaluate(() => (window as unknown as { __recorderSent: { type: string; name?: string; code?: string }[] }).__recorderSent); // cast: a global this test or its kit puts on the page
    expect(linked.at(-1)).toMatchObject({ type: "linkCloud", url: cloud.origin, name: "Kit PC" });
    expect(linked.at(-1)!.code).toMatch(/^PAIR-/);
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    expect(violations).toEqual([]);
    await context.close();
  });

  it("Cancel closes the popover and ends the wait in the shell", async () => {
    const { page, shell, context, invocations } = await open();
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("button", { name: "Continue with Discord" }).click();
    await expect.poll(() => shell.waits.length).toBe(1);
    await page.getByRole("button", { name: "Signing in…" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(await page.getByRole("dialog").count()).toBe(0);
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    expect(invocations.filter((i) => i.command === "cloud_cancel_sign_in")).toHaveLength(1);
    expect(await page.getByTestId("outcome").textContent()).toBe("failed: the sign-in was cancelled");
    await context.close();
  });
});
