#!/usr/bin/env python3
"""Writes the 24 cue sounds of the built-in packs (mono, 16-bit, 48 kHz WAV) into this folder.

Every sound is synthesised here, so the files can be made again byte for byte:
subtle is soft sine blips, tape is a warbling square-ish tone through a little hiss, chime is
bell partials with a long decay. Run it after changing a sound; the files are committed.
"""
import math
import os
import random
import struct

RATE = 48000
CUES = ["clip-saved", "bookmark", "session-started", "session-stopped",
        "buffer-paused", "buffer-resumed", "problem", "export-done"]
# Samples per cue, in cue order.
LENGTHS = {
    "subtle": [5952, 3070, 7391, 7392, 3072, 4752, 7392, 9310],
    "tape": [9792, 4487, 11037, 11232, 4512, 6335, 9312, 9845],
    "chime": [14112, 12191, 14400, 14400, 12191, 14400, 14400, 14400],
}
# The notes of each cue, in Hz, played one after another over the sound's length.
NOTES = [
    [660, 880],             # clip saved: up a fourth
    [990],                  # bookmark: one high tick
    [523, 659, 784],        # session started: rising triad
    [784, 659, 523],        # session stopped: falling triad
    [587, 440],             # buffer paused: down
    [440, 587],             # buffer resumed: up
    [311, 294],             # problem: a low, rubbing pair
    [523, 659, 784, 1047],  # export done: arpeggio to the octave
]


def envelope(i, n, attack, decay):
    t = i / RATE
    a = min(1.0, t / attack) if attack > 0 else 1.0
    return a * math.exp(-t / decay)


def fade(i, total):
    edge = int(0.002 * RATE)
    return min(1.0, i / edge, (total - 1 - i) / edge) if edge else 1.0


def subtle(total, notes):
    out = [0.0] * total
    step = total // len(notes)
    for k, f in enumerate(notes):
        start = k * step
        n = total - start if k == len(notes) - 1 else step
        for i in range(n):
            e = envelope(i, n, 0.004, n / RATE / 3.0)
            out[start + i] += 0.35 * e * math.sin(2 * math.pi * f * i / RATE)
    return out


def tape(total, notes, rng):
    out = [0.0] * total
    step = total // len(notes)
    for k, f in enumerate(notes):
        start = k * step
        n = total - start if k == len(notes) - 1 else step
        phase = 0.0
        for i in range(n):
            wow = 1.0 + 0.006 * math.sin(2 * math.pi * 5.5 * (start + i) / RATE)
            phase += 2 * math.pi * f * wow / RATE
            tone = math.sin(phase) + 0.3 * math.sin(3 * phase) + 0.12 * math.sin(5 * phase)
            e = envelope(i, n, 0.006, n / RATE / 2.2)
            out[start + i] += 0.22 * e * tone
    hiss = 0.0
    for i in range(total):
        hiss = 0.85 * hiss + 0.15 * rng.uniform(-1, 1)
        out[i] += 0.02 * hiss
    return out


def chime(total, notes):
    out = [0.0] * total
    step = max(1, int(0.06 * RATE))
    partials = [(1.0, 1.0), (2.76, 0.45), (5.40, 0.25), (8.93, 0.12)]
    for k, f in enumerate(notes):
        start = k * step
        n = total - start
        for i in range(n):
            t = i / RATE
            v = 0.0
            for ratio, amp in partials:
                v += amp * math.exp(-t * (3.0 + 2.5 * ratio)) * math.sin(2 * math.pi * f * ratio * t)
            out[start + i] += 0.22 * min(1.0, t / 0.002) * v
    return out


def wav_bytes(samples):
    data = b"".join(struct.pack("<h", s) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    if len(data) % 2:
        body += b"\0"
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(7)
    for pack, lengths in LENGTHS.items():
        for cue, total, notes in zip(CUES, lengths, NOTES):
            if pack == "subtle":
                raw = subtle(total, notes)
            elif pack == "tape":
                raw = tape(total, notes, rng)
            else:
                raw = chime(total, notes)
            peak = max(1e-9, max(abs(v) for v in raw))
            scale = min(1.0, 0.7 / peak)
            samples = [max(-32768, min(32767, round(v * scale * fade(i, total) * 32767))) for i, v in enumerate(raw)]
            with open(os.path.join(here, f"{pack}-{cue}.wav"), "wb") as f:
                f.write(wav_bytes(samples))


if __name__ == "__main__":
    main()
