import { OvistError, errorFrom } from "./errors";

export const ICON_EXECUTABLE_HEADER = "x-ovist-executable";

export interface GamesClientOptions {
  baseUrl: string;
  token?: string;
  fetch?: typeof fetch;
  /** How long one request may take, its body included; CATALOG_TIMEOUT_MS unless told. */
  timeoutMs?: number;
}

/** A catalog that hasn't answered in this time counts as unreachable. */
export const CATALOG_TIMEOUT_MS = 10_000;

export type ProcessSuggestion = { executable: string } & ({ gameId: string } | { gameName: string });

/** The HTTP client of the cloud's game catalog. */
export class GamesClient {
  private readonly base: string;
  private readonly fetcher: typeof fetch;

  constructor(private readonly options: GamesClientOptions) {
    this.base = `${options.baseUrl.replace(/\/+$/, "")}/v1/games`;
    this.fetcher = options.fetch ?? ((input, init) => fetch(input, init));
  }

  async game(id: string): Promise<unknown> {
    return this.orNone(this.call(`/${encodeURIComponent(id)}`));
  }

  async byProcess(executable: string): Promise<unknown> {
    const name = executable.split(/[/\\]/).pop()!.toLowerCase();
    return this.orNone(this.call(`/by-process/${encodeURIComponent(name)}`));
  }

  search(query: string, limit = 20): Promise<unknown> {
    const n = Math.min(50, Math.max(1, Math.floor(limit)));
    return this.call(`?q=${encodeURIComponent(query)}&limit=${n}`);
  }

  suggestProcess(suggestion: ProcessSuggestion): Promise<unknown> {
    return this.call("/process-suggestions", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(suggestion),
    });
  }

  suggestIcon(gameId: string, executable: string, png: Uint8Array): Promise<unknown> {
    return this.call(`/${encodeURIComponent(gameId)}/icon-suggestions`, {
      method: "POST",
      headers: { "content-type": "image/png", [ICON_EXECUTABLE_HEADER]: executable },
      body: png as unknown as BodyInit,
    });
  }

  private async orNone(call: Promise<unknown>): Promise<unknown> {
    try {
      return await call;
    } catch (error) {
      if (error instanceof OvistError && (error.hasCode("notFound") || (error.kind.type === "http" && error.kind.status === 404)))
        return null;
      throw error;
    }
  }

  private async call(path: string, init: { method?: string; headers?: Record<string, string>; body?: BodyInit } = {}) {
    const headers: Record<string, string> = { accept: "application/json", ...init.headers };
    if (this.options.token) headers.authorization = `Bearer ${this.options.token}`;
    // One deadline for the exchange and its body; the request is aborted when it passes, and the
    // answer does not wait on a fetch that ignores the abort.
    const timeoutMs = this.options.timeoutMs ?? CATALOG_TIMEOUT_MS;
    const abort = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        reject(new OvistError(`The game catalog didn't answer within ${timeoutMs / 1000} s`, { type: "timeout" }));
        abort.abort();
      }, timeoutMs);
    });
    const exchange = async () => {
      let response: Response;
      try {
        response = await this.fetcher(`${this.base}${path}`, {
          ...init,
          headers,
          credentials: this.options.token ? "omit" : "include",
          signal: abort.signal,
        });
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        throw new OvistError(`The game catalog is unreachable: ${message}`, { type: "disconnected" });
      }
      if (!response.ok) throw await errorFrom(response);
      return (await response.json()) as unknown;
    };
    const answer = exchange();
    // Once the deadline has answered, the aborted exchange's own failure is nobody's.
    answer.catch(() => {});
    try {
      return await Promise.race([answer, deadline]);
    } finally {
      clearTimeout(timer);
    }
  }
}
