import { useCallback, useRef, useState } from "react";
import type { SignInProvider } from "@halvane/protocol";
import { Button } from "../../ui/controls";
import { useDismiss } from "../../ui/dismiss";
import { Icon } from "../../ui/icons";
import { CapsuleStrip, ProviderMark } from "./art";
import "./sign-in.css";

// The top bar's sign-in button and its popover with the two providers. The strip and the marks
// are the sign-in card's own, so both places show the same art.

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
          <div className="sign-in-strip">
            <CapsuleStrip count={STRIP_PICTURES} />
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
                  <ProviderMark provider="discord" />
                  Continue with Discord
                </Button>
                <Button variant="secondary" onClick={() => choose("steam")}>
                  <ProviderMark provider="steam" />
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
