// Addresses the cloud hands out (logs, archives, a share's video, the pricing page) are opened
// only as https:, or as http: on a loopback host, which is what a development cloud serves.

const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

export const UNSAFE_ADDRESS = "Halvane Cloud gave an address that can't be opened";

/** The address when it may be opened, else none. */
export function openableAddress(address: unknown): string | null {
  if (typeof address !== "string") return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol === "https:") return url.href;
  if (url.protocol === "http:" && LOOPBACK.has(url.hostname)) return url.href;
  return null;
}
