#!/usr/bin/python3
"""A stand-in recorder for the command-line client: it writes daemon.json and token into
DATA_DIR, answers one WebSocket connection on /v1/ws with the given frames (in order, as
written; the text ID is replaced by the request's id) and exits.

usage: fake_recorder.py DATA_DIR FRAME...
"""
import asyncio, json, os, sys
import websockets

async def main():
    data, frames = sys.argv[1], sys.argv[2:]
    os.makedirs(data, exist_ok=True)
    done = asyncio.get_running_loop().create_future()

    async def handler(ws, path=None):
        req = json.loads(await ws.recv())
        for f in frames:
            await ws.send(f.replace('"ID"', str(req['id'])))
        try:
            await asyncio.wait_for(ws.wait_closed(), 2)
        except asyncio.TimeoutError:
            pass
        if not done.done(): done.set_result(req)

    async with websockets.serve(handler, '127.0.0.1', 0) as server:
        port = server.sockets[0].getsockname()[1]
        with open(os.path.join(data, 'token'), 'w') as t: t.write('a' * 64)
        with open(os.path.join(data, 'daemon.json'), 'w') as d:
            json.dump({"port": port, "pid": os.getpid(), "apiVersion": 1, "startedAt": 0}, d)
        print(port, flush=True)
        req = await asyncio.wait_for(done, 20)
        print(json.dumps(req), flush=True)

asyncio.run(main())
