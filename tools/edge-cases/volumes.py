#!/usr/bin/python3
"""Storage volumes by hand: drives as tmpfs mounts, a recorder on them, and a Session.

Run a script that imports this inside a private mount namespace, e.g.
    unshare -Urm /usr/bin/python3 my_case.py
    from volumes import *
    lib = setup('/tmp/case')               # /media/u/E and /media/u/F: drives just above the reserve
    r = Rec('/tmp/case', lib)              # `ovist-recorder run --simulated` on that library folder
    b = str(uuid.uuid4()); add_volumes(r, vol(b, '/media/u/E/H', 'B'))
    c = make_clip(r); r.cmd({'type': 'movePlacement', 'clipId': c, 'from': loc(r), 'to': loc(r, b)})
A drive is unplugged with `sh('umount', '-l', '/media/u/E')` and comes back elsewhere with a bind
mount of its folder `{tmp}/drive{X}`. OVIST_RECORDER names the binary (default: build-test's); the
recorder's log goes to `{tmp}.log`.
"""
import json, os, subprocess, sys, time, sqlite3, uuid
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
BIN = os.environ.get('OVIST_RECORDER', os.path.join(HERE, '..', '..', 'build-test', 'bin', 'ovist-recorder'))
os.environ['OVIST_RECORDER'] = BIN
from session import Session

RESERVE = 2147483648

def sh(*a):
    r = subprocess.run(a, capture_output=True, text=True)
    if r.returncode: raise RuntimeError(f"{a}: {r.stderr}")
    return r.stdout

def setup(tmp, drives=('E', 'F'), size=RESERVE + (64 << 20), libsize=None):
    subprocess.run(['mount', '--make-rprivate', '/'])
    sh('mount', '-t', 'tmpfs', '-o', 'size=1m,mode=755', 'tmpfs', '/media')
    os.makedirs(tmp, exist_ok=True)
    sh('mount', '-t', 'tmpfs', '-o', 'size=8g', 'tmpfs', tmp)
    lib = tmp + '/lib'
    os.makedirs(lib)
    sh('mount', '-t', 'tmpfs', '-o', f'size={libsize or size}', 'tmpfs', lib)
    for d in drives:
        os.makedirs(f'/media/u/{d}')
        os.makedirs(f'{tmp}/drive{d}')
        sh('mount', '-t', 'tmpfs', '-o', f'size={size}', 'tmpfs', f'{tmp}/drive{d}')
        sh('mount', '--bind', f'{tmp}/drive{d}', f'/media/u/{d}')
    return lib

class Rec:
    def __init__(self, tmp, lib, extra=(), env=None):
        self.data = tmp + '/data'
        self.log = open(tmp.rstrip('/') + '.log', 'w')
        e = dict(os.environ, HOME=tmp, NO_COLOR='1', RUST_LOG='debug', OVIST_LOG='debug')
        if env: e.update(env)
        self.p = subprocess.Popen([BIN, '--data-dir', self.data, 'run', '--simulated', '--port', '0',
                                   '--library-dir', lib, *([] if '--sim-speed' in extra else ['--sim-speed', '10']), *extra],
                                  stdout=self.log, stderr=self.log, env=e)
        for _ in range(100):
            try:
                self.s = Session(self.data)
                break
            except Exception:
                time.sleep(0.2)
        else:
            raise RuntimeError('no recorder')
        self.db = sqlite3.connect(self.data + '/library.sqlite3', timeout=10)

    def ok(self, c, wait=None): return self.s.ok(c, wait)
    def cmd(self, c, wait=None): return self.s.cmd(c, wait)
    def pc(self): return self.ok({'type': 'getPcSettings'})
    def set_pc(self, f):
        pc = self.pc()['settings'] if 'settings' in self.pc() else self.pc()
        f(pc)
        return self.cmd({'type': 'updatePcSettings', 'settings': pc})
    def volumes(self): return self.ok({'type': 'listVolumes'})
    def sql(self, q, *a):
        c = self.db.execute(q, a); self.db.commit(); return c.fetchall()
    def pump(self, secs):
        # read events for secs
        end = time.time() + secs
        while time.time() < end:
            try:
                self.cmd({'type': 'getStatus'}, wait=2)
            except Exception:
                pass
            time.sleep(0.3)
    def stop(self):
        self.p.terminate()
        try: self.p.wait(10)
        except Exception: self.p.kill()

def make_clip(r, seconds=5, keep_session=False):
    r.ok({'type': 'startSession'})
    for _ in range(100):
        segs = r.sql("select count(*) from segments")[0][0]
        if segs >= 4: break
        time.sleep(0.2)
    c = r.ok({'type': 'saveReplay', 'seconds': seconds})['clip']
    for _ in range(150):
        st = r.sql("select state from clips where id=?", c['id'])
        if st and 'ready' in st[0][0]: break
        time.sleep(0.2)
    if not keep_session: r.ok({'type': 'stopSession'})
    return c['id']

def device(r): return r.sql("select value from meta where key='device_id'")[0][0]
def loc(r, v=None):
    d = {'type': 'device', 'deviceId': device(r)}
    if v: d['volumeId'] = v
    return d
def wait_transfer(r, tid, secs=30):
    for _ in range(int(secs * 5)):
        t = [x for x in r.ok({'type': 'listTransfers'})['transfers'] if x['id'] == tid]
        if t and t[0]['state']['type'] in ('done', 'failed', 'cancelled'): return t[0]
        time.sleep(0.2)
    return t[0] if t else None
def vol(id, path, label='V', role='overflow', cap=None, state=None):
    return {'id': id, 'path': path, 'label': label, 'role': role, 'capBytes': cap, 'state': state or {'type': 'active'}}
def add_volumes(r, *vols, policy=None):
    pc = r.pc()['settings']
    pc['disk']['volumes'] += list(vols)
    if policy: pc['disk']['volumePolicy'] = policy
    return r.cmd({'type': 'updatePcSettings', 'settings': pc})
