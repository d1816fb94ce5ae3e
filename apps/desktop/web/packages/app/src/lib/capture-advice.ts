/**
 * What to do about a capture that could not start or was ended, read from the recorder's text of
 * the cause (a `captureLost` problem's detail). On a Wayland desktop the screen is recorded through
 * the screen cast portal: the user may have said no in its dialog, let it time out, or stopped
 * sharing, and a desktop without a portal cannot share the screen at all. Null when the text says
 * nothing the user can act on.
 */
export function captureAdvice(detail: string): string | null {
  if (/no screen cast portal on the session bus|the screen cast portal did not start/.test(detail))
    return "Install xdg-desktop-portal and your desktop's portal to record the screen";
  if (/the screen cast portal (refused|did not answer)|the screen cast ended/.test(detail))
    return "Allow screen sharing for Halvane when your desktop asks, then record again";
  return null;
}

/** The cause followed by what to do about it, where there is something to do. */
export function withCaptureAdvice(detail: string): string {
  const advice = captureAdvice(detail);
  return advice ? `${detail} · ${advice}` : detail;
}
