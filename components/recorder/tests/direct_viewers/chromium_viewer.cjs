#!/usr/bin/env node
// A viewing device of direct playback in Debian's Chromium, driven through playwright-core: the
// page chromium_viewer.html beside this script offers the data channel "pieces". It speaks the
// lines of aiortc_viewer.py on standard input and output ("offer", "open", "text", "bytes",
// "closed"; "answer", "candidate", "stop", "bye"). Chromium shows its host addresses in its
// candidates rather than mDNS names, and needs an interface other than loopback to gather on.
"use strict";
const path = require("node:path");
const readline = require("node:readline");
const { chromium } = require("playwright-core");

const say = (line) => process.stdout.write(line + "\n");

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.HALVANE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-background-networking",
           "--disable-features=WebRtcHideLocalIpsWithMdns"],
  });
  const page = await browser.newPage();
  page.on("pageerror", (e) => process.stderr.write(`page error: ${e.message}\n`));
  await page.exposeFunction("sendLine", say);
  await page.goto("file://" + path.join(__dirname, "chromium_viewer.html"));
  const offer = await page.evaluate(() => window.viewer.offer());
  say("offer " + Buffer.from(offer).toString("hex"));

  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (line.startsWith("answer ")) {
      const sdp = Buffer.from(line.slice(7), "hex").toString();
      await page.evaluate((s) => window.viewer.answer(s), sdp);
    } else if (line.startsWith("candidate ")) {
      await page.evaluate((c) => window.viewer.candidate(c), line.slice(10));
    } else if (line === "stop") {
      await page.evaluate(() => window.viewer.stop());
    } else if (line === "bye") {
      break;
    }
  }
  await browser.close();
})().catch((e) => {
  process.stderr.write(String(e?.stack ?? e) + "\n");
  process.exit(1);
});
