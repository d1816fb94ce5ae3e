#!/usr/bin/python3
"""Send raw frames to a running recorder's /v1/ws and print what comes back.

usage: ws.py DATA_DIR [--events] [--wait S] [--full] FRAME...
Each FRAME is sent as one text message, as written. Replies are printed one a
line (cut at 3000 characters unless --full); events only with --events. It ends
once every frame's id is answered, or after --wait seconds (5; always the whole
wait with --events). A close from the recorder is printed with its code.
"""
import asyncio, json, subprocess, sys
import websockets

async def main():
    args = sys.argv[1:]
    data = args.pop(0)
    show_events = False
    limit = 3000
    wait = 5.0
    while args and args[0].startswith('--'):
        a = args.pop(0)
        if a == '--events': show_events = True
        elif a == '--wait': wait = float(args.pop(0))
        elif a == '--full': limit = None
    info = json.loads(subprocess.check_output(
        ["ovist-recorder", '--data-dir', data, 'token', '--json']))
    url = info['wsUrl'] + '?token=' + info['token']
    async with websockets.connect(url, max_size=None) as ws:
        for f in args:
            await ws.send(f)
        loop = asyncio.get_running_loop()
        deadline = loop.time() + wait
        want = set()
        for f in args:
            try:
                want.add(json.loads(f)['id'])
            except Exception:
                want.add(None)  # no id to wait for: wait for a close or the deadline
        try:
            while loop.time() < deadline and (want or show_events):
                m = await asyncio.wait_for(ws.recv(), max(0.01, deadline - loop.time()))
                try:
                    j = json.loads(m)
                except Exception:
                    print('RAW', m[:2000]); continue
                if j.get('type') == 'response': want.discard(j.get('id'))
                if j.get('type') == 'event' and not show_events: continue
                print(m[:limit])
        except asyncio.TimeoutError:
            pass
        except websockets.ConnectionClosed as e:
            print('CLOSED', e.code, e.reason)

asyncio.run(main())
