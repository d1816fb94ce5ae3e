#!/usr/bin/python3
"""One WebSocket session with a running recorder, for trying cases from a script or a REPL.

    import sys; sys.path.insert(0, 'tools/edge-cases')
    from session import Session
    s = Session('/tmp/data')                  # token and URL from `ovist-recorder token --json`
    s.cmd({'type': 'getSettings'})            # the whole `result` of the answer
    s.ok({'type': 'listSessions'})            # its body; raises on an error answer
    s.raw('{"id":7,"command":{...}}')         # a frame as written (duplicate members, 14.0)
    s.events                                  # the events read meanwhile, in order

OVIST_RECORDER names the recorder binary (default: the one on PATH). Every wait has a deadline.
"""
import asyncio, json, os, subprocess
import websockets


class Session:
    def __init__(self, data_dir, wait=10.0):
        binary = os.environ.get('OVIST_RECORDER', 'ovist-recorder')
        info = json.loads(subprocess.check_output([binary, '--data-dir', data_dir, 'token', '--json']))
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.ws = self.loop.run_until_complete(
            websockets.connect(info['wsUrl'] + '?token=' + info['token'], max_size=None))
        self.wait = wait
        self.next_id = 0
        self.events = []

    def _answer(self, frame_id, wait):
        while True:
            text = self.loop.run_until_complete(asyncio.wait_for(self.ws.recv(), wait or self.wait))
            message = json.loads(text)
            if message.get('type') == 'event':
                self.events.append(message['event'])
            elif message.get('type') == 'response' and message.get('id') == frame_id:
                return message['result']

    def cmd(self, command, wait=None):
        self.next_id += 1
        self.loop.run_until_complete(self.ws.send(json.dumps({'id': self.next_id, 'command': command})))
        return self._answer(self.next_id, wait)

    def ok(self, command, wait=None):
        result = self.cmd(command, wait)
        if result.get('type') != 'ok':
            raise RuntimeError(f"{command.get('type')}: {result.get('error')}")
        return result.get('body')

    def raw(self, frame, wait=None):
        """Sends a frame as written; its `id` must be a number above those cmd() used."""
        frame_id = json.loads(frame)['id']
        self.next_id = max(self.next_id, frame_id)
        self.loop.run_until_complete(self.ws.send(frame))
        return self._answer(frame_id, wait)
