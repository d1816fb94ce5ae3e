#!/usr/bin/env python3
"""The peer the direct-playback benchmark compares the recorder with: an aiortc peer that answers a
viewer's offer and sends pieces on its channel "pieces" the way the recorder does (each piece's
text, then its file in binary messages of 65,536 bytes, then {"type":"end"}), holding back while
more than 1 MiB is buffered.

Lines on standard input: "offer <hex of the SDP>". Lines on standard output: "answer <hex>";
"cpu <seconds>" (this process's user and system time) once the channel is open and again once the
last message has left the channel's buffer.
Options: --manifest FILE, whose lines are "text <hex>" or "file <path>", in the order to send;
--addresses A,B replaces aioice's own host addresses (which leave 127.0.0.1 out).
"""
import argparse
import asyncio
import resource
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription

CHUNK = 65536
HOLD_BACK = 1 << 20


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return f"cpu {usage.ru_utime + usage.ru_stime:.6f}"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--addresses")
    args = parser.parse_args()
    if args.addresses:
        chosen = args.addresses.split(",")
        aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: list(chosen)
    with open(args.manifest) as f:
        manifest = [line.rstrip("\n").split(" ", 1) for line in f if line.strip()]

    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    if not line.startswith("offer "):
        return
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    opened = asyncio.get_running_loop().create_future()

    @pc.on("datachannel")
    def on_datachannel(channel):
        if channel.label == "pieces" and not opened.done():
            if channel.readyState == "open":
                opened.set_result(channel)
            else:
                channel.on("open", lambda: opened.done() or opened.set_result(channel))

    await pc.setRemoteDescription(RTCSessionDescription(bytes.fromhex(line[6:].strip()).decode(), "offer"))
    await pc.setLocalDescription(await pc.createAnswer())
    say("answer " + pc.localDescription.sdp.encode().hex())

    channel = await opened
    say(cpu())
    low = asyncio.Event()
    channel.bufferedAmountLowThreshold = HOLD_BACK

    @channel.on("bufferedamountlow")
    def on_low():
        low.set()

    async def send(message):
        while channel.bufferedAmount > HOLD_BACK:
            low.clear()
            await low.wait()
        channel.send(message)

    for kind, value in manifest:
        if kind == "text":
            await send(bytes.fromhex(value).decode())
            continue
        with open(value, "rb") as f:
            while chunk := f.read(CHUNK):
                await send(chunk)
    channel.bufferedAmountLowThreshold = 0
    while channel.bufferedAmount > 0:
        low.clear()
        await low.wait()
    say(cpu())
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    await pc.close()


asyncio.run(main())
