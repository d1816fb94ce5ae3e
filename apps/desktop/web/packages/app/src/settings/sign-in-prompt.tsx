import { useApp } from "../App/context";

// Where a cloud feature would be. A build without the cloud shows the plain card only.

export const CLOUD_UNAVAILABLE = "Halvane Cloud isn't available in this version.";

export function SignInPrompt({ title, detail }: { title: string; detail?: string }) {
  const cloud = useApp((s) => s.cloud);
  const line = cloud.type === "unavailable" ? CLOUD_UNAVAILABLE : cloud.type === "error" ? `Halvane Cloud is unreachable: ${cloud.message}` : detail;
  return (
    <div className="sign-in-prompt" role="group" aria-label={title}>
      <h3>{title}</h3>
      {line ? <p>{line}</p> : null}
    </div>
  );
}
