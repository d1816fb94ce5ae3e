import { Listeners, type AudioTest, type CommandOf, type DaemonEvent, type OvistClient, type TrackLevel, type Unsubscribe } from "@halvane/protocol";

export type { AudioTest, TrackLevel };

/** Live audio levels and the newest audio test, kept out of the store. */
export class AudioChannel {
  private readonly levels = new Listeners<TrackLevel[]>();
  private readonly tests = new Listeners<AudioTest>();
  private subscribed = false;
  private latest: AudioTest | null = null;

  constructor(private readonly client: OvistClient) {}

  onLevels(listener: (levels: TrackLevel[]) => void): Unsubscribe {
    const remove = this.levels.add(listener);
    this.sync();
    return () => {
      remove();
      this.sync();
    };
  }

  get test(): AudioTest | null {
    return this.latest;
  }

  getTest(): AudioTest | null {
    return this.latest;
  }

  onTest(listener: (test: AudioTest) => void): Unsubscribe {
    return this.tests.add(listener);
  }

  async startTest(target: CommandOf<"startAudioTest">["target"]): Promise<AudioTest> {
    const body = await this.client.request({ type: "startAudioTest", target });
    const test = body.test;
    this.setTest(test);
    return test;
  }

  async stopTest(test: AudioTest): Promise<void> {
    try {
      const body = await this.client.request({ type: "stopAudioTest", testId: test.id });
      this.setTest(body.test);
    } catch {
      // The test ended meanwhile; its update says how.
    }
  }

  fileUrl(test: AudioTest): string | null {
    return this.client.media.audioTestFile(test.id);
  }

  apply(event: DaemonEvent): boolean {
    if (event.type === "audioLevels") {
      this.levels.emit((event.tracks) ?? []);
      return true;
    }
    if (event.type === "audioTestUpdated") {
      this.setTest(event.test);
      return true;
    }
    return false;
  }

  reconnected(): void {
    this.subscribed = false;
    this.sync();
  }

  private setTest(test: AudioTest): void {
    const current = this.latest;
    if (current && current.id === test.id && current.state.type !== "recording" && test.state.type === "recording") return;
    this.latest = test;
    this.tests.emit(test);
  }

  private sync(): void {
    const wanted = this.levels.size > 0;
    if (wanted === this.subscribed) return;
    this.subscribed = wanted;
    this.client.request({ type: wanted ? "subscribeAudioLevels" : "unsubscribeAudioLevels" }).catch(() => {
      if (wanted) this.subscribed = false;
    });
  }
}
