#!/usr/bin/env python3
"""The viewer of the stack's end-to-end tests: an aiortc peer that offers a data channel "pieces"
and reports what arrives on it.

Lines on standard output, to the test: "offer <hex of the SDP>", then "open" when the channel
opens, "text <hex>" and "binary <size>" for each message, "done <sha256> <bytes>" after the text
message "end" (the binary bytes are also written to --out), "closed" when the channel has closed.
Lines on standard input, from the test: "answer <hex of the SDP>", then "bye" to end.
Options: --form sctp-port|sctpmap chooses the offer's data-channel form; --tamper-fingerprint
puts another certificate's fingerprint in the offer; --greet sends "" and "hello" once open.
"""
import argparse
import asyncio
import hashlib
import re
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

# The test's sockets are on 127.0.0.1, which aioice leaves out of its own candidates.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def read_line():
    """The next line, or None once standard input has closed."""
    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    return line.strip() if line else None


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--form", choices=["sctp-port", "sctpmap"], default="sctp-port")
    parser.add_argument("--tamper-fingerprint", action="store_true")
    parser.add_argument("--greet", action="store_true")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    pc._sctpLegacySdp = args.form == "sctpmap"
    channel = pc.createDataChannel("pieces")
    digest = hashlib.sha256()
    total = 0
    out = open(args.out, "wb")
    finished = asyncio.Event()

    @channel.on("open")
    def on_open():
        say("open")
        if args.greet:
            channel.send("")
            channel.send("hello")

    @channel.on("message")
    def on_message(message):
        nonlocal total
        if isinstance(message, bytes):
            digest.update(message)
            out.write(message)
            total += len(message)
            say(f"binary {len(message)}")
        else:
            say("text " + message.encode().hex())
            if message == "end":
                out.flush()
                say(f"done {digest.hexdigest()} {total}")
                channel.close()

    @channel.on("close")
    def on_close():
        say("closed")
        finished.set()

    await pc.setLocalDescription(await pc.createOffer())
    sdp = pc.localDescription.sdp
    if args.tamper_fingerprint:
        sdp = re.sub(r"a=fingerprint:sha-256 \S+", "a=fingerprint:sha-256 " + ":".join(["AB"] * 32), sdp)
    say("offer " + sdp.encode().hex())

    line = await read_line()
    if not line or not line.startswith("answer "):
        return
    await pc.setRemoteDescription(RTCSessionDescription(bytes.fromhex(line[7:]).decode(), "answer"))

    while (line := await read_line()) not in (None, "bye"):
        pass
    await pc.close()


asyncio.run(main())
