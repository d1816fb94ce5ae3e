// A Web Audio stand-in: a clock the test moves, gains that remember their targets, analysers
// that read a set peak, and buffer sources that record start(when, offset, duration). Decoding
// counts the ADTS frames it is given, 1024 samples each.

export interface Started {
  when: number;
  offset: number;
  duration: number;
  rate: number;
  buffer: FakeBuffer;
  stopped: boolean;
  node: FakeNode;
}

export class FakeBuffer {
  constructor(
    readonly frames: number,
    readonly sampleRate = 48000,
  ) {}
  get duration() {
    return (this.frames * 1024) / this.sampleRate;
  }
  get length() {
    return this.frames * 1024;
  }
  readonly numberOfChannels = 2;
}

export class FakeNode {
  readonly outputs: FakeNode[] = [];
  constructor(
    readonly kind: string,
    readonly ctx: FakeAudioContext,
  ) {}
  connect(node: FakeNode) {
    this.outputs.push(node);
    return node;
  }
  disconnect() {
    this.outputs.length = 0;
  }
}

export class FakeGain extends FakeNode {
  channelCount = 2;
  channelCountMode = "max";
  channelInterpretation = "speakers";
  readonly gain = {
    value: 1,
    setTargetAtTime: (v: number) => {
      this.gain.value = v;
    },
  };
}

export class FakeAnalyser extends FakeNode {
  fftSize = 2048;
  peak = 0;
  getFloatTimeDomainData(out: Float32Array) {
    out.fill(0);
    out[0] = this.peak;
  }
}

export class FakeSource extends FakeNode {
  buffer: FakeBuffer | null = null;
  readonly playbackRate = { value: 1 };
  onended: (() => void) | null = null;
  record: Started | null = null;
  start(when: number, offset: number, duration: number) {
    this.record = { when, offset, duration, rate: this.playbackRate.value, buffer: this.buffer!, stopped: false, node: this };
    this.ctx.started.push(this.record);
  }
  stop() {
    if (this.record) this.record.stopped = true;
  }
}

export class FakeAudioContext {
  currentTime = 0;
  readonly sampleRate = 48000;
  baseLatency = 0.01;
  outputLatency = 0;
  state: "running" | "suspended" | "closed" = "running";
  readonly destination = new FakeNode("destination", this);
  readonly started: Started[] = [];
  readonly gains: FakeGain[] = [];
  readonly analysers: FakeAnalyser[] = [];
  decodes = 0;

  createGain() {
    const g = new FakeGain("gain", this);
    this.gains.push(g);
    return g;
  }
  createChannelSplitter() {
    return new FakeNode("splitter", this);
  }
  createAnalyser() {
    const a = new FakeAnalyser("analyser", this);
    this.analysers.push(a);
    return a;
  }
  createBufferSource() {
    return new FakeSource("source", this);
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    this.decodes += 1;
    const b = new Uint8Array(bytes);
    let frames = 0;
    for (let at = 0; at + 7 <= b.length; frames += 1) {
      if (b[at] !== 0xff || (b[at + 1]! & 0xf0) !== 0xf0) throw new Error("not ADTS");
      at += ((b[at + 3]! & 3) << 11) | (b[at + 4]! << 3) | (b[at + 5]! >> 5);
    }
    return new FakeBuffer(frames);
  }
  async resume() {
    this.state = "running";
  }
  async close() {
    this.state = "closed";
  }
  /** The sources still playing, in start order. */
  live() {
    return this.started.filter((s) => !s.stopped);
  }
}

/** Lets every pending promise chain run. */
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i += 1) await new Promise((r) => setTimeout(r, 0));
}
