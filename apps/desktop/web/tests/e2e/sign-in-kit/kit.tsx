import { useState } from "react";
import { createRoot } from "react-dom/client";
import { DesktopCloud, SignInButton } from "@halvane/app";
import {
  Listeners,
  type BodyOf,
  type Command,
  type CommandOf,
  type CommandType,
  type ConnectionState,
  type MediaUrls,
  type OvistClient,
  type SignInProvider,
} from "@halvane/protocol";
import "@halvane/app/ui/theme.css";
import { cloudFetch, shellCloudShell, storedSession } from "../../../src/main/cloud";

// The sign-in button over a desktop cloud session whose shell is the browser twin.

/** A recorder that is open at once and links to whatever pairing code it is given. */
class LinkingRecorder implements OvistClient {
  readonly media = new Proxy({} as MediaUrls, { get: (_, key) => (key === "served" ? false : () => null) }); // cast: the proxy answers every member
  readonly connection: ConnectionState = { type: "open" };
  private readonly states = new Listeners<ConnectionState>();
  async request<C extends CommandType>(sentCommand: CommandOf<C>): Promise<BodyOf<C>> {
    const command: Command = sentCommand;
    // eslint-disable-next-line record-reads/no-record-cast -- the page's own global, which this kit sets below to what it was sent
    const sent = (window as unknown as { __recorderSent: Command[] }).__recorderSent;
    sent.push(command);
    // Every command this kit's cloud sends answers with the link.
    // eslint-disable-next-line record-reads/no-record-cast -- a body this kit builds, the one its cloud's commands promise; no type says that of a generic command
    if (command.type === "linkCloud") return { type: "cloudLink", link: { type: "linked", url: command.url, deviceId: "dev-kit" } } as BodyOf<C>;
    // eslint-disable-next-line record-reads/no-record-cast -- as above
    return { type: "cloudLink", link: { type: "unlinked" } } as BodyOf<C>;
  }
  subscribe = () => () => {};
  onConnectionChange = (l: (s: ConnectionState) => void) => this.states.add(l);
  close() {}
}
// eslint-disable-next-line record-reads/no-record-cast -- the page's global of what the kit was sent, made here
(window as unknown as { __recorderSent: Command[] }).__recorderSent = [];

function Kit({ cloud }: { cloud: DesktopCloud }) {
  const [signingIn, setSigningIn] = useState<SignInProvider | null>(null);
  const [outcome, setOutcome] = useState("none");
  const start = (provider: SignInProvider) => {
    setSigningIn(provider);
    cloud.signIn(cloud.signInUrl(provider, `${location.pathname}${location.search}${location.hash}`)).then(
      (result) => {
        setSigningIn(null);
        setOutcome(result);
      },
      (error: unknown) => {
        setSigningIn(null);
        setOutcome(`failed: ${error instanceof Error ? error.message : String(error)}`);
      },
    );
  };
  return (
    <div style={{ padding: 20, display: "flex", justifyContent: "flex-end", gap: 8 }}>
      <span data-testid="outcome">{outcome}</span>
      <SignInButton signingIn={signingIn} onProvider={start} onCancel={() => void cloud.cancelSignIn()} />
    </div>
  );
}

void storedSession().then((session) => {
  const cloud = new DesktopCloud({ session: session!, shell: shellCloudShell, recorder: new LinkingRecorder(), fetch: cloudFetch });
  createRoot(document.getElementById("root")!).render(<Kit cloud={cloud} />);
});
