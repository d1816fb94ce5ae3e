const KEY_ALIASES: Record<string, string> = {
  ";": "SEMICOLON",
  "=": "EQUAL",
  ",": "COMMA",
  "-": "MINUS",
  ".": "PERIOD",
  "/": "SLASH",
  "`": "BACKQUOTE",
  "[": "BRACKETLEFT",
  "]": "BRACKETRIGHT",
  "\\": "BACKSLASH",
  SPACEBAR: "SPACE",
  "'": "QUOTE",
  UP: "ARROWUP",
  DOWN: "ARROWDOWN",
  LEFT: "ARROWLEFT",
  RIGHT: "ARROWRIGHT",
  ESC: "ESCAPE",
  RETURN: "ENTER",
  DEL: "DELETE",
  INS: "INSERT",
  PGUP: "PAGEUP",
  PGDN: "PAGEDOWN",
};

/** One spelling per physical key, so "KeyE", "e" and " keye " compare equal. */
export function canonicalKey(key: string): string {
  const k = key.trim().toUpperCase();
  let m = /^KEY([A-Z])$/.exec(k);
  if (m) return m[1]!;
  m = /^DIGIT([0-9])$/.exec(k);
  if (m) return m[1]!;
  m = /^NUM([0-9])$/.exec(k);
  if (m) return `NUMPAD${m[1]!}`;
  return KEY_ALIASES[k] ?? k;
}
