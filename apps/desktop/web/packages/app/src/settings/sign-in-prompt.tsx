import type { SignInProvider } from "@halvane/protocol";
import { useApp, useHost, useStore } from "../page/context";
import { CapsuleStrip, PROVIDER_NAMES, ProviderMark, Spinner } from "../components/cloud/art";
import { currentReturnTo } from "../page/account";
import { Button } from "../ui/controls";

// Where a cloud feature would be, for a signed-out user: the card that starts signing in, or,
// while a desktop sign-in waits for the browser, the card that says so.

export const CLOUD_UNAVAILABLE = "Halvane Cloud isn't available in this version.";

export function SignInWaiting({ provider }: { provider: SignInProvider }) {
  const store = useStore();
  return (
    <div className="sign-in-prompt sign-in-waiting" role="status">
      <span className="sign-in-waiting-ring">
        <Spinner size={16} />
      </span>
      <h3>Continue in your browser</h3>
      <div className="sign-in-prompt-actions">
        <Button size="sm" variant="quiet" onClick={() => void store.cloud.cancelSignIn()}>
          Cancel
        </Button>
        <Button size="sm" onClick={() => void store.cloud.signIn(provider, currentReturnTo())}>
          Open again
        </Button>
      </div>
    </div>
  );
}

export function SignInPrompt({ title, detail }: { title: string; detail?: string }) {
  const store = useStore();
  const host = useHost();
  const cloud = useApp((s) => s.cloud);
  const signingIn = useApp((s) => s.signingIn);
  if (cloud.type === "unavailable")
    return (
      <div className="sign-in-prompt" role="group" aria-label={title}>
        <h3>{title}</h3>
        <p>{CLOUD_UNAVAILABLE}</p>
      </div>
    );
  if (signingIn !== null && host.kind === "desktop") return <SignInWaiting provider={signingIn} />;
  const line = cloud.type === "error" ? `Halvane Cloud is unreachable: ${cloud.message}` : detail;
  const loading = cloud.type === "loading";
  return (
    <div className="sign-in-prompt" role="group" aria-label={title}>
      <CapsuleStrip />
      <h3>{title}</h3>
      {line ? <p>{line}</p> : null}
      <div className="sign-in-prompt-actions">
        {cloud.type === "error" ? (
          <Button size="sm" onClick={() => void store.cloud.refreshCloud()}>
            Try again
          </Button>
        ) : (
          (["discord", "steam"] as const).map((provider) => (
            <Button key={provider} size="sm" variant={provider === "discord" ? "primary" : "secondary"} disabled={loading} onClick={() => void store.cloud.signIn(provider, currentReturnTo())}>
              <ProviderMark provider={provider} />
              {`Continue with ${PROVIDER_NAMES[provider]}`}
            </Button>
          ))
        )}
      </div>
    </div>
  );
}
