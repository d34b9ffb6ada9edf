"""A signed-in realtime connection (python3-socketio) to the /chat namespace
that records the `notification` and `new:message` events it receives. Each
payload must follow api/asyncapi.yaml: one that does not fails the test at
its next look at the events."""

import threading

import socketio

import api_description
import harness

WAIT = 10.0  # upper bound for an event to arrive; tests never sleep a fixed time

_event_check = None


def event_check():
    """Made once, on the test's thread: the description the harness already
    loaded (its rows closed) takes seconds to load again."""
    global _event_check
    if _event_check is None:
        _event_check = api_description.EventCheck(openapi=harness.reply_check().doc, other_columns=True)
    return _event_check


# Text of the messages enter_booking_room sends to find out that a join took
# effect; suites leave them out of what they compare.
PROBE = "sonda da sala "


class Listener:
    """query replaces the handshake query built from user_id and token; auth,
    when given, is sent as the connect's auth object."""

    def __init__(self, port, user_id, token, transport="websocket", query=None, auth=None):
        self._cond = threading.Condition()
        self.notes = []
        self.messages = []
        self.faults = []
        self._check = event_check()
        self.sio = socketio.Client(reconnection=False)
        self.sio.on("notification", lambda p: self._record("notification", self.notes, p), namespace="/chat")
        self.sio.on("new:message", lambda p: self._record("new:message", self.messages, p), namespace="/chat")
        if query is None:
            query = "userId=%s&token=%s" % (user_id, token)
        self.sio.connect("http://127.0.0.1:%d/?%s" % (port, query), auth=auth,
                         namespaces=["/chat"], transports=[transport], socketio_path="socket.io",
                         wait_timeout=5)

    def _record(self, event, into, payload):
        # Recorded first, checked after: the check takes a while, and events
        # handled on several of the client's threads keep their order only if
        # nothing slow stands before the append.
        with self._cond:
            into.append(payload)
            self._cond.notify_all()
        try:
            self._check.check(event, payload)
        except Exception as e:  # noqa: BLE001 (this runs on the client's thread: keep the event)
            with self._cond:
                self.faults.append("%s: %s" % (type(e).__name__, e))

    def _check_faults(self):
        if self.faults:
            raise AssertionError(self.faults[0])

    def _wait(self, events, pred):
        self._check_faults()
        with self._cond:
            if not self._cond.wait_for(lambda: pred(events), timeout=WAIT):
                raise AssertionError("timed out waiting for realtime events; got %r" % (events,))
            self._check_faults()
            return list(events)

    def notes_until(self, title):
        """Every notification received up to and including the first titled `title`."""
        got = self._wait(self.notes, lambda ev: any(n.get("title") == title for n in ev))
        return got[:next(i for i, n in enumerate(got) if n.get("title") == title) + 1]

    def messages_until(self, text):
        """Every new:message received up to and including the first with this text."""
        got = self._wait(self.messages, lambda ev: any(m.get("text") == text for m in ev))
        return got[:next(i for i, m in enumerate(got) if m.get("text") == text) + 1]

    def texts(self):
        """Texts of the new:message events received so far, probes left out."""
        with self._cond:
            return [m.get("text") for m in self.messages if not str(m.get("text")).startswith(PROBE)]

    def texts_when(self, pred):
        """texts() once pred(texts()) holds."""
        self._wait(self.messages, lambda ev: pred(self.texts()))
        return self.texts()

    def titles_when(self, count):
        """Titles of the notifications once at least count have arrived."""
        return [n.get("title") for n in self._wait(self.notes, lambda ev: len(ev) >= count)]

    def heard(self, text, timeout):
        """Whether a new:message with this text arrives within timeout seconds."""
        with self._cond:
            return self._cond.wait_for(lambda: any(m.get("text") == text for m in self.messages), timeout=timeout)

    def emit(self, event, payload):
        self.sio.emit(event, payload, namespace="/chat")

    def close(self):
        self.sio.disconnect()
        self._check_faults()


def enter_booking_room(booking_id, members):
    """Each (listener, user id) of members joins the booking's room; returns once
    every one has heard, through the room, a message another member sent. A join
    completes on the server's own time, after an access check."""
    assert len(members) >= 2, "a member hears the room through another one"
    for listener, _ in members:
        listener.emit("join:booking", {"bookingId": booking_id})
    for i, (listener, _) in enumerate(members):
        sender, sender_id = members[i - 1]
        text = PROBE + str(i)
        for _ in range(int(WAIT / 0.5)):
            sender.emit("send:message", {"bookingId": booking_id, "senderId": sender_id, "text": text})
            if listener.heard(text, 0.5):
                break
        else:
            raise AssertionError("member %d never heard the booking room" % i)
