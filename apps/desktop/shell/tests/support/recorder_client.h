// A client of the recorder for the shell's tests, in Python: nothing beyond its standard
// library is at hand, so the WebSocket is by hand. The script's first argument is the data
// directory (daemon.json and token are read there); `request(command)` sends one command and
// returns the body of its answer, and ends the script with the refusal when there is one. A test
// appends what it does with it.
#pragma once

#include <string_view>

namespace ovist_desktop::testing {

constexpr std::string_view kRecorderClient = R"py(
import base64, json, os, socket, sys, time
data = sys.argv[1]
port = json.load(open(os.path.join(data, "daemon.json")))["port"]
token = open(os.path.join(data, "token")).read().strip()
s = socket.create_connection(("127.0.0.1", port), timeout=20)
s.sendall((f"GET /v1/ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: http://127.0.0.1\r\nUpgrade: websocket\r\n"
           f"Connection: Upgrade\r\nSec-WebSocket-Key: {base64.b64encode(os.urandom(16)).decode()}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
buf = b""
while b"\r\n\r\n" not in buf:
    buf += s.recv(4096)
head, buf = buf.split(b"\r\n\r\n", 1)
if b" 101 " not in head.split(b"\r\n")[0]:
    sys.exit("no WebSocket: " + head.decode(errors="replace"))
def need(n):
    global buf
    while len(buf) < n:
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("the recorder closed the connection")
        buf += chunk
def frame():
    global buf
    need(2)
    op, n, at = buf[0] & 15, buf[1] & 127, 2
    if n == 126:
        need(4); n, at = int.from_bytes(buf[2:4], "big"), 4
    elif n == 127:
        need(10); n, at = int.from_bytes(buf[2:10], "big"), 10
    need(at + n)
    payload, buf = buf[at:at + n], buf[at + n:]
    return op, payload
asked = 0
def request(command):
    global asked
    asked += 1
    body, mask = json.dumps({"id": asked, "command": command}).encode(), os.urandom(4)
    n = len(body)
    size = bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big")
    s.sendall(bytes([0x81]) + size + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(body)))
    while True:
        op, payload = frame()
        if op != 1:
            continue
        m = json.loads(payload)
        if m.get("type") == "response" and m.get("id") == asked:
            if m["result"]["type"] != "ok":
                sys.exit(json.dumps(m["result"]))
            return m["result"].get("body", {})
)py";

}  // namespace ovist_desktop::testing
