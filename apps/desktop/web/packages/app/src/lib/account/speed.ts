import { cloudFit, OvistError, recommendedUploadCap, type SpeedTestResult } from "@halvane/protocol";

// The speed test's dial, its words for failures and its verdict on streaming sessions.

export const DIAL_MIN_KBPS = 1_000;
export const DIAL_DECADES = 3;
export const FIXED_UPLOAD_CAPS = [10_000, 25_000, 50_000, 100_000, 250_000, 500_000];
const MINUTE = 60_000;

/** The filled share of the dial: logarithmic from 1 Mbps to 1 Gbps, a sliver for any rate below. */
export function dialFraction(kbps: number): number {
  if (kbps <= DIAL_MIN_KBPS) return kbps > 0 ? 0.02 : 0;
  return Math.min(1, Math.log(kbps / DIAL_MIN_KBPS) / Math.log(1_000));
}

/** A rate in Mbit/s: "250", "25.0", "5.0". */
export function formatMbps(kbps: number): string {
  const mbps = kbps / 1_000;
  return mbps >= 100 ? String(Math.round(mbps)) : mbps.toFixed(1);
}

export function speedTestFailure(error: unknown, target: string | null): string {
  const place = target ?? "Halvane Cloud";
  const again = `Couldn't reach ${place}. Check your connection and try again.`;
  if (error instanceof OvistError) {
    if (error.hasCode("unauthorized")) return "Sign in to test your connection.";
    if (error.hasCode("rateLimited")) {
      const minutes = Math.max(1, Math.ceil((error.retryAfterMs ?? MINUTE) / MINUTE));
      return `You ran a few tests in a row. Try again in ${minutes} min.`;
    }
    if (error.kind.type === "disconnected") return again;
    return `${place} couldn't run the test (${error.message}). Try again in a moment.`;
  }
  if (error instanceof TypeError) return again;
  return "The test didn't finish. Check your connection and try again.";
}

export function verdict(result: Pick<SpeedTestResult, "uploadKbps">): string {
  const fit = cloudFit(result);
  if (fit.type === "cloudOnly") return `Plenty for streaming every session. We cap uploads at ${formatMbps(fit.recommendedKbps)} Mbps so your games never notice.`;
  if (fit.type === "streamWithLocalCopy")
    return `Enough to stream sessions while this PC keeps a copy. We cap uploads at ${formatMbps(fit.recommendedKbps)} Mbps, so long sessions finish uploading after you play.`;
  return "Too slow to stream sessions. Keep recordings on this PC and share clips one at a time.";
}

/** The upload limit a result offers: its recommended cap, unless it is too slow to stream. */
export function offeredLimit(result: Pick<SpeedTestResult, "uploadKbps">): number | null {
  const fit = cloudFit(result);
  return fit.type === "localOnly" ? null : fit.recommendedKbps;
}

/** The fixed caps with the recommended one, ascending and once each, then "No limit". */
export function uploadCapOptions(recommended: number | null): { value: number | null; label: string }[] {
  const caps = [...FIXED_UPLOAD_CAPS];
  if (recommended !== null && recommended > 0 && !caps.includes(recommended)) caps.push(recommended);
  caps.sort((a, b) => a - b);
  return [
    ...caps.map((kbps) => ({ value: kbps, label: `${formatMbps(kbps)} Mbps${kbps === recommended ? " · auto" : ""}` })),
    { value: null, label: "No limit" },
  ];
}

export { recommendedUploadCap };
