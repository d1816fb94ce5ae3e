import { useCallback, useRef, useState } from "react";
import type { SignInProvider } from "@halvane/protocol";
import { Button } from "../../ui/controls";
import { useDismiss } from "../../ui/dismiss";
import { Icon } from "../../ui/icons";
import "./sign-in.css";

// The top bar's sign-in button and its popover with the two providers.

export interface SignInButtonProps {
  /** The provider of the sign-in waiting for the browser, or null. */
  signingIn: SignInProvider | null;
  onProvider: (provider: SignInProvider) => void;
  onCancel: () => void;
}

export const STRIP_PICTURES = 4;

export function SigningInRing() {
  return (
    <svg className="sign-in-ring" width={14} height={14} viewBox="0 0 18 18" fill="none" aria-hidden="true">
      <circle cx={9} cy={9} r={7} stroke="currentColor" strokeOpacity={0.25} strokeWidth={2} />
      <circle cx={9} cy={9} r={7} stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeDasharray="11 33" />
    </svg>
  );
}

function DiscordMark() {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" aria-hidden="true" fill="currentColor">
      <path d="M19 5.5A16 16 0 0 0 15 4l-.5 1a14 14 0 0 0-5 0L9 4a16 16 0 0 0-4 1.5C2.5 9.3 2 13 2.2 16.6A16 16 0 0 0 7 19l1-1.6c-.8-.3-1.5-.7-2.2-1.2l.5-.4a11 11 0 0 0 11.4 0l.5.4c-.7.5-1.4.9-2.2 1.2l1 1.6a16 16 0 0 0 4.8-2.4c.4-4.2-.6-7.9-2.8-11.1ZM9 14.5c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2Zm6 0c-1 0-1.8-.9-1.8-2s.8-2 1.8-2 1.8.9 1.8 2-.8 2-1.8 2Z" />
    </svg>
  );
}

function SteamMark() {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" aria-hidden="true" fill="currentColor">
      <path d="M12 2a10 10 0 0 0-10 9.2l5.4 2.2a2.8 2.8 0 0 1 1.7-.5l2.4-3.5a3.9 3.9 0 1 1 3.9 3.9l-3.5 2.5a2.9 2.9 0 0 1-5.7.6L2.4 15A10 10 0 1 0 12 2Zm3.4 4.5a2.6 2.6 0 1 0 0 5.2 2.6 2.6 0 0 0 0-5.2Z" />
    </svg>
  );
}

export function SignInButton({ signingIn, onProvider, onCancel }: SignInButtonProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, root, close);

  const choose = (provider: SignInProvider) => {
    setOpen(false);
    onProvider(provider);
  };
  const waiting = signingIn !== null;
  const title = waiting ? "Continue in your browser" : "Sign in to Halvane Cloud";

  return (
    <div className="sign-in" ref={root}>
      <Button variant="secondary" size="sm" aria-expanded={open} aria-haspopup="dialog" onClick={() => setOpen((o) => !o)}>
        {waiting ? <SigningInRing /> : <Icon name="cloud" size={14} />}
        {waiting ? "Signing in…" : "Sign in"}
      </Button>
      {open ? (
        <div className="sign-in-popover" role="dialog" aria-label={title}>
          <div className="sign-in-strip" aria-hidden="true">
            {Array.from({ length: STRIP_PICTURES }, (_, i) => (
              <span key={i} />
            ))}
          </div>
          <h3>{title}</h3>
          {waiting ? null : <p>Share links and watch your clips from any browser.</p>}
          <div className="sign-in-actions">
            {waiting ? (
              <>
                <Button variant="secondary" onClick={() => onProvider(signingIn)}>
                  Open again
                </Button>
                <Button
                  variant="quiet"
                  onClick={() => {
                    setOpen(false);
                    onCancel();
                  }}
                >
                  Cancel
                </Button>
              </>
            ) : (
              <>
                <Button variant="primary" onClick={() => choose("discord")}>
                  <DiscordMark />
                  Continue with Discord
                </Button>
                <Button variant="secondary" onClick={() => choose("steam")}>
                  <SteamMark />
                  Continue with Steam
                </Button>
              </>
            )}
          </div>
        </div>
      ) : null}
    </div>
  );
}
