import { NOT_SET_UP_DETAIL } from "./host";

// Why the shell couldn't hand the page a recorder, read from its failure text: the recorder's
// own words where it stopped during its start (the "error: …" line it printed last), and whether
// the program files are missing, the one case that reinstalling mends. Any other text stands as
// the shell wrote it, so a cause nobody listed here still reaches the screen.

export interface RecorderProblem {
  /** The recorder's program is missing: a reinstall mends it. */
  missing: boolean;
  /** Why, in the recorder's words or else the shell's. */
  cause: string;
}

const MISSING = [/^the recorder isn't running and .+ is missing$/s, /^couldn't start .+: No such file or directory$/s];
const STOPPED = /^the recorder stopped \((.*?)\)\. End of (.*?):\n([\s\S]*)$/;
const FATAL = "error: ";

export function recorderProblem(failure: string): RecorderProblem {
  const text = failure.trim();
  if (MISSING.some((m) => m.test(text))) return { missing: true, cause: text };
  const [, status, log, tail] = STOPPED.exec(text) ?? [];
  if (status === undefined || log === undefined || tail === undefined) return { missing: false, cause: text };
  const said = tail
    .split(/\r?\n/)
    .map((line) => line.trim())
    .reverse()
    .find((line) => line.startsWith(FATAL) && line.length > FATAL.length);
  return { missing: false, cause: said ? said.slice(FATAL.length) : `the recorder stopped (${status}); see ${log}` };
}

/** A failure of `daemon_connection`, as the page keeps it apart from the shell's other failures. */
export class RecorderUnavailable extends Error {
  readonly problem: RecorderProblem;
  /** The shell's whole text, the end of the recorder's log included. */
  readonly shellText: string;
  constructor(failure: string) {
    const problem = recorderProblem(failure);
    super(problem.cause);
    this.problem = problem;
    this.shellText = failure;
  }
}

export const NOT_SET_UP_TITLE = "Halvane's recorder isn't set up yet";
export const COULDNT_START_TITLE = "Halvane's recorder couldn't start";
export const FAILED_TITLE = "Halvane couldn't start";

/** The start-up screen's title and detail for a failed start. */
export function startupFailure(failure: unknown): { title: string; detail: string } {
  if (failure instanceof RecorderUnavailable)
    return failure.problem.missing ? { title: NOT_SET_UP_TITLE, detail: NOT_SET_UP_DETAIL } : { title: COULDNT_START_TITLE, detail: failure.problem.cause };
  return { title: FAILED_TITLE, detail: failure instanceof Error ? failure.message : String(failure) };
}
