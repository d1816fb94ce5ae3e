import type { RawData } from "ws";

/** A text frame's contents, however the ws package handed its bytes over. */
export const frameText = (data: RawData): string =>
  (Array.isArray(data) ? Buffer.concat(data) : data instanceof ArrayBuffer ? Buffer.from(data) : data).toString("utf8");
