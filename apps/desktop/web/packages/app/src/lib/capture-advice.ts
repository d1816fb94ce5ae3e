/**
 * What a capture that could not start or was ended means to the user, read from the recorder's
 * text of the cause (a `captureLost` problem's detail). On a Wayland desktop the screen is recorded
 * through the screen cast portal: the user may have said no in its dialog, let it time out, or
 * stopped sharing; the portal's backend or PipeWire may have failed, or the cast's stream died; and
 * a desktop without a portal cannot share the screen at all. The cause is said in the user's words
 * (the recorder's text names the pipeline's elements and the layers it went through), with what
 * to do about it where there is something to do; the recorder's whole text stays the detail.
 */
export interface CaptureCause {
  cause: string;
  advice: string | null;
}

const INSTALL = "Install xdg-desktop-portal and your desktop's portal to record the screen";
const ALLOW = "Allow screen sharing for Halvane when your desktop asks, then record again";
const RESTART_PORTAL = "Record again; if it fails again, restart your desktop's screen sharing (xdg-desktop-portal) or log in again";
const RESTART_STREAM = "Record again; if it stops again, restart PipeWire and your desktop's screen sharing, or log in again";

// The asking steps: where the portal shows its chooser or dialog.
const ASKING = "(?:SelectSources|Start)";

const RULES: { match: RegExp; cause: (m: RegExpMatchArray) => string; advice: string }[] = [
  {
    match: /no screen cast portal on the session bus|the screen cast portal did not start/,
    cause: () => "No screen cast portal answers on this desktop",
    advice: INSTALL,
  },
  { match: new RegExp(`the screen cast portal refused ${ASKING}: cancelled by the user`), cause: () => "Screen sharing wasn't allowed", advice: ALLOW },
  {
    match: new RegExp(`the screen cast portal did not answer ${ASKING} within (\\S+)`),
    cause: (m) => `Screen sharing wasn't answered within ${m[1]}`,
    advice: ALLOW,
  },
  { match: /the screen cast ended: the desktop stopped sharing the screen/, cause: () => "The desktop stopped sharing the screen", advice: ALLOW },
  {
    match: /the screen cast stopped: no picture came from the desktop for (\S+)/,
    cause: (m) => `The screen cast stopped: no picture came for ${m[1]}`,
    advice: RESTART_STREAM,
  },
  { match: /the screen cast failed: (.+)$/, cause: (m) => `The screen cast failed: ${m[1]}`, advice: RESTART_STREAM },
  // Every other refusal or silence of the portal, and a Start that shared nothing: the desktop's
  // side failed (its backend gone or broken), not the user's choice.
  {
    match: /the screen cast portal (?:refused|did not answer|shared no|gave no)/,
    cause: () => "The desktop's screen sharing failed",
    advice: RESTART_PORTAL,
  },
];

// The pipeline's element paths ("/GstPipeline:ovist-capture/GstPipeWireSrc:pipewiresrc0: ").
const ELEMENT_PATH = /(?:\/Gst\w+:[^\s/:]+)+: /g;

export function captureCause(detail: string): CaptureCause {
  for (const rule of RULES) {
    const m = detail.match(rule.match);
    if (m) return { cause: rule.cause(m), advice: rule.advice };
  }
  return { cause: detail.replace(ELEMENT_PATH, ""), advice: null };
}

/** What to do about the cause; null when the text says nothing the user can act on. */
export function captureAdvice(detail: string): string | null {
  return captureCause(detail).advice;
}

/** The cause followed by what to do about it, where there is something to do. */
export function withCaptureAdvice(detail: string): string {
  const { cause, advice } = captureCause(detail);
  return advice ? `${cause} · ${advice}` : cause;
}
