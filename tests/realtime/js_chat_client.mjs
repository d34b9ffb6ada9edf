// Drives the official Socket.IO client against the service's /chat namespace.
//   node js_chat_client.mjs chat '<config json>'       two users chat in a booking room
//   node js_chat_client.mjs reconnect '<config json>'  prints "ready", survives a server restart
// Config: {url, transports, upgrade, passenger: {id, token}, driver: {id, token}, bookingId,
//          adminToken (creating notifications is an admin route),
//          credentials: "query" (the default) or "auth" (userId and token sent in the connect's auth object)}.
// Prints one JSON object with what was observed; the Python suite judges it.
import { io } from "socket.io-client";

const [mode, raw] = process.argv.slice(2);
const cfg = JSON.parse(raw);
const out = {};
// Upper bound for anything awaited; nothing waits a fixed time.
const WAIT = 10000;
// Text of the messages that show a join took effect (the suite leaves them out).
const PROBE = "sonda da sala ";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves once cond() holds, checking every 20 ms; rejects after ms.
async function until(cond, what, ms = WAIT) {
  const deadline = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > deadline) throw new Error("timeout waiting for " + what);
    await sleep(20);
  }
}

const texts = (list) => list.map((m) => m.text);
const count = (list, text) => texts(list).filter((t) => t === text).length;
const withoutProbes = (list) => list.filter((m) => !String(m.text).startsWith(PROBE));

// Both sockets join the booking's room; resolves once each has heard, through
// the room, a message the other one sent (a join completes after an access check).
async function enterRoom(members) {
  for (const { socket, payload } of members) socket.emit("join:booking", payload);
  for (let i = 0; i < members.length; i++) {
    const sender = members[(i + members.length - 1) % members.length];
    const text = PROBE + i;
    const heard = () => count(members[i].received, text) > 0;
    for (let tries = 0; !heard(); tries++) {
      if (tries * 500 >= WAIT) throw new Error("timeout waiting for the booking room");
      sender.socket.emit("send:message", { bookingId: cfg.bookingId, senderId: sender.user.id, text });
      await until(heard, "a probe", 500).catch(() => {});
    }
  }
}

function connect(user, extra = {}) {
  const credentials = { userId: user.id, token: user.token };
  return io(cfg.url + "/chat", {
    path: "/socket.io/",
    transports: cfg.transports,
    upgrade: cfg.upgrade,
    ...(cfg.credentials === "auth" ? { auth: credentials } : { query: credentials }),
    reconnection: false,
    forceNew: true,
    ...extra,
  });
}

function once(emitter, event, ms) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("timeout waiting for " + event)), ms);
    emitter.once(event, (...args) => {
      clearTimeout(timer);
      resolve(args);
    });
  });
}

async function notify(userId, title) {
  const r = await fetch(cfg.url + "/notifications/create", {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: "Bearer " + cfg.adminToken },
    body: JSON.stringify({ userId, title, message: "teste" }),
  });
  return r.status;
}

async function chat() {
  const a = connect(cfg.passenger);
  const b = connect(cfg.driver);
  const upgraded = cfg.upgrade ? once(a.io, "open", 5000).then(() => once(a.io.engine, "upgrade", 5000)) : null;
  await Promise.all([once(a, "connect", 5000), once(b, "connect", 5000)]);
  if (upgraded) await upgraded.catch(() => {});
  out.transport = a.io.engine.transport.name;

  const got = { a: [], b: [], aNotes: [] };
  a.on("new:message", (m) => got.a.push(m));
  b.on("new:message", (m) => got.b.push(m));
  a.on("notification", (n) => got.aNotes.push(n));

  out.notifyStatus = await notify(cfg.passenger.id, "Nova reserva");
  await until(() => got.aNotes.length > 0, "the notification");
  out.notifications = got.aNotes;

  await enterRoom([
    { socket: a, user: cfg.passenger, received: got.a, payload: { bookingId: cfg.bookingId } },
    { socket: b, user: cfg.driver, received: got.b, payload: JSON.stringify({ bookingId: cfg.bookingId }) },
  ]);
  const first = "Oi, motorista";
  const second = "Chego em 5 min";
  a.emit("send:message", { bookingId: cfg.bookingId, senderId: cfg.passenger.id, text: first });
  await until(() => count(got.a, first) >= 2 && count(got.b, first) >= 1, "the first message");
  b.emit("send:message", { bookingId: cfg.bookingId, senderId: cfg.driver.id, text: second });
  await until(() => count(got.a, second) >= 1 && count(got.b, second) >= 2, "the second message");
  out.passengerReceived = withoutProbes(got.a);
  out.driverReceived = withoutProbes(got.b);
  a.close();
  b.close();
}

async function reconnect() {
  const a = connect(cfg.passenger, { reconnection: true, reconnectionDelay: 200, reconnectionDelayMax: 500 });
  await once(a, "connect", 5000);
  out.firstSid = a.id;
  const notes = [];
  a.on("notification", (n) => notes.push(n.title));
  console.log("ready");
  await once(a, "disconnect", 15000);
  await once(a, "connect", 20000);
  out.secondSid = a.id;
  out.notifyStatus = await notify(cfg.passenger.id, "Depois da volta");
  await until(() => notes.length > 0, "the notification after the restart");
  out.notifications = notes;
  a.close();
}

try {
  await (mode === "chat" ? chat() : reconnect());
} catch (e) {
  out.error = String(e);
}
console.log(JSON.stringify(out));
process.exit(0);
