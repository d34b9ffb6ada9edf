"""A signed-in realtime connection (python3-socketio) to the /chat namespace
that records the `notification` and `new:message` events it receives."""

import threading

import socketio

WAIT = 10.0  # upper bound for an event to arrive; tests never sleep a fixed time


class Listener:
    def __init__(self, port, user_id, token):
        self._cond = threading.Condition()
        self.notes = []
        self.messages = []
        self.sio = socketio.Client(reconnection=False)
        self.sio.on("notification", lambda p: self._record(self.notes, p), namespace="/chat")
        self.sio.on("new:message", lambda p: self._record(self.messages, p), namespace="/chat")
        self.sio.connect("http://127.0.0.1:%d/?userId=%s&token=%s" % (port, user_id, token),
                         namespaces=["/chat"], transports=["websocket"], socketio_path="socket.io",
                         wait_timeout=5)

    def _record(self, into, payload):
        with self._cond:
            into.append(payload)
            self._cond.notify_all()

    def _wait(self, events, pred):
        with self._cond:
            if not self._cond.wait_for(lambda: pred(events), timeout=WAIT):
                raise AssertionError("timed out waiting for realtime events; got %r" % (events,))
            return list(events)

    def notes_until(self, title):
        """Every notification received up to and including the first titled `title`."""
        got = self._wait(self.notes, lambda ev: any(n.get("title") == title for n in ev))
        return got[:next(i for i, n in enumerate(got) if n.get("title") == title) + 1]

    def messages_until(self, text):
        """Every new:message received up to and including the first with this text."""
        got = self._wait(self.messages, lambda ev: any(m.get("text") == text for m in ev))
        return got[:next(i for i, m in enumerate(got) if m.get("text") == text) + 1]

    def heard(self, text, timeout):
        """Whether a new:message with this text arrives within timeout seconds."""
        with self._cond:
            return self._cond.wait_for(lambda: any(m.get("text") == text for m in self.messages), timeout=timeout)

    def emit(self, event, payload):
        self.sio.emit(event, payload, namespace="/chat")

    def close(self):
        self.sio.disconnect()
