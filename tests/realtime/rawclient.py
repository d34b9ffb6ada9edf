"""Raw Engine.IO / Socket.IO helpers for the protocol tests: plain HTTP
requests and WebSocket connections, no client library in between."""

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

import websocket

SEP = "\x1e"
_HERE = os.path.dirname(os.path.abspath(__file__))

sys.path.insert(0, os.path.join(_HERE, "..", "integration"))
from harness import free_port, sanitizer_report  # noqa: E402,F401


class Conformance:
    """The conformance server on a free port with short heartbeats; env adds
    to its environment (the REALTIME_* caps)."""

    def __init__(self, mode, ping_interval=300, ping_timeout=200, connect_timeout=1000, env=None):
        binary = os.environ.get("VELMIO_CONFORMANCE_BIN") or os.path.join(
            os.environ.get("VELMIO_BUILD_DIR", os.path.join(_HERE, "..", "..", "build")), "conformance_server")
        self.port = free_port()
        self._err = tempfile.TemporaryFile()  # a file, not a pipe: nothing has to read it meanwhile
        self.proc = subprocess.Popen(
            [binary, "--port", str(self.port), "--mode", mode,
             "--ping-interval", str(ping_interval), "--ping-timeout", str(ping_timeout),
             "--connect-timeout", str(connect_timeout)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._err,
            env=dict(os.environ, **(env or {})))
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    raise RuntimeError("conformance server exited: %s" % self.stderr())
                time.sleep(0.05)
        raise RuntimeError("conformance server did not listen")

    def stderr(self):
        """What the server wrote to its standard error so far."""
        fd = self._err.fileno()  # read without moving the offset the server writes at
        return os.pread(fd, os.fstat(fd).st_size, 0).decode("utf-8", "replace")

    def stop(self):
        """Ends the server; fails when it wrote a sanitizer report."""
        self.proc.kill()
        self.proc.wait()
        report = sanitizer_report(self.stderr())
        self._err.close()
        if report is not None:
            raise AssertionError("the conformance server wrote a sanitizer report:\n" + report[:8000])


class Peer:
    """Raw access to an Engine.IO server on 127.0.0.1:port."""

    def __init__(self, port, path="/socket.io/"):
        self.port = port
        self.path = path

    def http(self, method, query, body=None, headers=None, timeout=10):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, self.path + ("?" + query if query else ""), body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
        finally:
            conn.close()

    def poll(self, sid, **kw):
        return self.http("GET", "EIO=4&transport=polling&sid=" + sid, **kw)

    def push(self, sid, body):
        return self.http("POST", "EIO=4&transport=polling&sid=" + sid, body=body.encode()
                         if isinstance(body, str) else body)

    def open_polling(self, extra=""):
        status, _, body = self.http("GET", "EIO=4&transport=polling" + extra)
        assert status == 200, (status, body)
        text = body.decode()
        assert text[0] == "0", text
        return json.loads(text[1:].split(SEP)[0])

    def ws(self, query="EIO=4&transport=websocket", **kw):
        kw.setdefault("timeout", 5)
        return websocket.create_connection("ws://127.0.0.1:%d%s?%s" % (self.port, self.path, query), **kw)

    def open_ws(self, query="EIO=4&transport=websocket"):
        ws = self.ws(query)
        handshake = ws.recv()
        assert handshake[0] == "0", handshake
        return ws, json.loads(handshake[1:])


def recv_skipping_pings(ws):
    """Next frame that is not an Engine.IO ping (answered with a pong)."""
    while True:
        frame = ws.recv()
        if frame == "2":
            ws.send("3")
            continue
        return frame


def closed_within(ws, seconds):
    """True when the server closes the WebSocket within the time given."""
    ws.settimeout(seconds)
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline:
            opcode, _ = ws.recv_data(control_frame=True)
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                return True
    except (websocket.WebSocketConnectionClosedException, ConnectionError):
        return True
    except websocket.WebSocketTimeoutException:
        return False
    return False
