// The error of a refused request, as the recorder and the cloud send it, and the one error value
// every protocol failure becomes in the interface (`OvistError`).

import * as w from "./wire/schema";

export const ErrorCode = w.oneOf(
  "badRequest",
  "unauthorized",
  "notFound",
  "conflict",
  "notYetAvailable",
  "expired",
  "unavailable",
  "rateLimited",
  "planLimit",
  "internal",
);
export type ErrorCode = w.Infer<typeof ErrorCode>;

export const ApiError = w.record("ApiError", { code: ErrorCode, message: w.string });
export type ApiError = w.Infer<typeof ApiError>;

export type ClientErrorKind =
  | { type: "api"; code: ErrorCode }
  | { type: "timeout" }
  | { type: "disconnected" }
  | { type: "aborted" }
  | { type: "http"; status: number }
  | { type: "unexpectedBody"; expected: string; received: string };

/** The one error value of every protocol failure. */
export class OvistError extends Error {
  override readonly name = "OvistError";
  readonly kind: ClientErrorKind;
  readonly retryAfterMs: number | null;

  constructor(message: string, kind: ClientErrorKind, retryAfterMs: number | null = null) {
    super(message);
    this.kind = kind;
    this.retryAfterMs = retryAfterMs;
  }

  static fromApi(error: ApiError): OvistError {
    return new OvistError(error.message, { type: "api", code: error.code });
  }

  hasCode(code: ErrorCode): boolean {
    return this.kind.type === "api" && this.kind.code === code;
  }
}

/** Turns a failed cloud HTTP reply into an `OvistError`. */
export async function errorFrom(response: Response): Promise<OvistError> {
  const retry = response.headers.get("retry-after");
  const seconds = retry === null ? NaN : Number(retry);
  const retryAfterMs = Number.isFinite(seconds) && seconds >= 0 ? seconds * 1000 : null;
  try {
    const body: unknown = await response.json();
    // An error of a code this client doesn't know is told by its status.
    const read = w.decode(ApiError, body);
    if (read.ok) return new OvistError(read.value.message, { type: "api", code: read.value.code }, retryAfterMs);
  } catch {
    // Not JSON: fall through to the status.
  }
  return new OvistError(`Halvane Cloud answered ${response.status}`, { type: "http", status: response.status }, retryAfterMs);
}
