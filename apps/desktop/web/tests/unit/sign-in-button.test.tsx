import { act } from "react";
import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { SignInButton } from "@halvane/app";
import { ProviderMark } from "@halvane/app/components/cloud/art";
import { localDeviceId } from "@halvane/app/lib/account/pcs";
import { reactRoot } from "../support/react-root";

const view = reactRoot();

const buttons = () => [...view.container.querySelectorAll("button")].map((b) => b.textContent);
const press = (name: string) =>
  act(() => {
    [...view.container.querySelectorAll("button")].find((b) => b.textContent === name)!.click();
  });

describe("SignInButton", () => {
  it("offers both providers while signed out; a choice closes the popover and names the provider", () => {
    const chosen: string[] = [];
    act(() => view.root.render(<SignInButton signingIn={null} onProvider={(p) => chosen.push(p)} onCancel={() => chosen.push("cancel")} />));
    expect(buttons()).toEqual(["Sign in"]);
    press("Sign in");
    const dialog = view.container.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe("Sign in to Halvane Cloud");
    expect(dialog.textContent).toContain("Share links and watch your clips from any browser.");
    // The sign-in card's art: its first four strip capsules, and its provider marks.
    expect([...dialog.querySelectorAll(".sign-in-strip .capsule-strip .capsule")].map((c) => c.getAttribute("data-capsule"))).toEqual(["0", "1", "2", "3"]);
    for (const [name, provider] of [["Continue with Discord", "discord"], ["Continue with Steam", "steam"]] as const) {
      const button = [...dialog.querySelectorAll("button")].find((b) => b.textContent === name)!;
      expect(button.querySelector("svg")?.outerHTML).toBe(renderToStaticMarkup(<ProviderMark provider={provider} />));
    }
    expect(buttons()).toEqual(["Sign in", "Continue with Discord", "Continue with Steam"]);
    press("Continue with Steam");
    expect(chosen).toEqual(["steam"]);
    expect(view.container.querySelector('[role="dialog"]')).toBeNull();
  });

  it("while a sign-in waits: the ring, Open again keeps the popover, Cancel closes it", () => {
    const chosen: string[] = [];
    act(() => view.root.render(<SignInButton signingIn="discord" onProvider={(p) => chosen.push(p)} onCancel={() => chosen.push("cancel")} />));
    expect(buttons()).toEqual(["Signing in…"]);
    expect(view.container.querySelector(".sign-in-ring")?.getAttribute("viewBox")).toBe("0 0 18 18");
    press("Signing in…");
    const dialog = view.container.querySelector('[role="dialog"]')!;
    expect(dialog.querySelector("h3")?.textContent).toBe("Continue in your browser");
    expect(dialog.querySelector("p")).toBeNull();
    press("Open again");
    expect(view.container.querySelector('[role="dialog"]')).not.toBeNull();
    press("Cancel");
    expect(view.container.querySelector('[role="dialog"]')).toBeNull();
    expect(chosen).toEqual(["discord", "cancel"]);
  });
});

describe("localDeviceId", () => {
  const sessions = [
    { deviceId: "old", startedAt: 1 },
    { deviceId: "first", startedAt: 5 },
    { deviceId: "second", startedAt: 5 },
  ];
  it.each([
    [sessions, "reported", "remote", "remote"],
    [sessions, "reported", null, "reported"],
    [sessions, null, null, "first"],
    [[], null, null, null],
  ])("of %j, %s, %s is %s", (list, reported, remote, id) => {
    expect(localDeviceId(list, reported, remote)).toBe(id);
  });
});
