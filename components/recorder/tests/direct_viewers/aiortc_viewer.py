#!/usr/bin/env python3
"""A viewing device of direct playback: an aiortc peer that offers the data channel "pieces" and
reports what arrives on it, for the recorder's tests and benchmarks.

Lines on standard output, to the test:
  "offer <hex of the SDP>" first; with --trickle the offer has no a=candidate lines and each of
    them follows as "candidate <text>";
  "open" once the channel is open;
  "text <hex>" for each text message; before each text but the first, "bytes <count> <sha256>
    <sizes>" for the binary messages since the text before it, their sizes as runs such as
    "65536*3,17" ("-" for none);
  "closed" once the channel has closed.
Lines on standard input, from the test: "answer <hex of the SDP>"; "candidate <text>" adds one of
the PC's candidates; "stop" sends {"type":"stop"} on the channel; "bye" ends the viewer.
Options: --form sctp-port|sctpmap chooses the offer's data-channel form; --tamper-fingerprint puts
another certificate's fingerprint in the offer; --addresses A,B replaces aioice's own host
addresses (which leave 127.0.0.1 out); --close-after-end closes the connection the moment the
end message has arrived (its acknowledgement goes out first), as a viewer does that leaves once
it has everything.
"""
import argparse
import asyncio
import hashlib
import re
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def read_line():
    """The next line, or None once standard input has closed."""
    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    return line.strip() if line else None


class Binaries:
    """The binary messages since the last text: count, digest and sizes."""

    def __init__(self):
        self.total = 0
        self.digest = hashlib.sha256()
        self.runs = []

    def add(self, message):
        self.total += len(message)
        self.digest.update(message)
        if self.runs and self.runs[-1][0] == len(message):
            self.runs[-1][1] += 1
        else:
            self.runs.append([len(message), 1])

    def line(self):
        sizes = ",".join(f"{size}*{n}" if n > 1 else str(size) for size, n in self.runs) or "-"
        return f"bytes {self.total} {self.digest.hexdigest()} {sizes}"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--form", choices=["sctp-port", "sctpmap"], default="sctp-port")
    parser.add_argument("--tamper-fingerprint", action="store_true")
    parser.add_argument("--trickle", action="store_true")
    parser.add_argument("--addresses")
    parser.add_argument("--close-after-end", action="store_true")
    args = parser.parse_args()
    if args.addresses:
        chosen = args.addresses.split(",")
        aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: list(chosen)

    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc._sctpLegacySdp = args.form == "sctpmap"
    channel = pc.createDataChannel("pieces")
    state = {"binaries": None}

    @channel.on("open")
    def on_open():
        say("open")

    @channel.on("message")
    def on_message(message):
        if isinstance(message, bytes):
            if state["binaries"] is None:
                state["binaries"] = Binaries()
            state["binaries"].add(message)
            return
        if state["binaries"] is not None:
            say(state["binaries"].line())
        state["binaries"] = Binaries()
        say("text " + message.encode().hex())
        if args.close_after_end and message == '{"type":"end"}':
            asyncio.ensure_future(pc.close())

    @channel.on("close")
    def on_close():
        say("closed")

    await pc.setLocalDescription(await pc.createOffer())
    sdp = pc.localDescription.sdp
    if args.tamper_fingerprint:
        sdp = re.sub(r"a=fingerprint:sha-256 \S+", "a=fingerprint:sha-256 " + ":".join(["AB"] * 32), sdp)
    candidates = []
    if args.trickle:
        candidates = re.findall(r"^a=(candidate:[^\r\n]*)\r?\n", sdp, flags=re.M)
        sdp = re.sub(r"^a=candidate:[^\r\n]*\r?\n", "", sdp, flags=re.M)
    say("offer " + sdp.encode().hex())
    for c in candidates:
        say("candidate " + c)

    line = await read_line()
    if not line or not line.startswith("answer "):
        return
    await pc.setRemoteDescription(RTCSessionDescription(bytes.fromhex(line[7:]).decode(), "answer"))
    mid = pc.sctp.mid if pc.sctp else "0"

    while (line := await read_line()) not in (None, "bye"):
        if line.startswith("candidate "):
            text = line[len("candidate "):]
            if text.startswith("candidate:"):
                candidate = candidate_from_sdp(text[len("candidate:"):])
                candidate.sdpMid = mid
                await pc.addIceCandidate(candidate)
        elif line == "stop" and channel.readyState == "open":
            channel.send('{"type":"stop"}')
    await pc.close()


asyncio.run(main())
