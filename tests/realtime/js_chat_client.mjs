// Drives the official Socket.IO client against the service's /chat namespace.
//   node js_chat_client.mjs chat '<config json>'       two users chat in a booking room
//   node js_chat_client.mjs reconnect '<config json>'  prints "ready", survives a server restart
// Config: {url, transports, upgrade, passenger: {id, token}, driver: {id, token}, bookingId,
//          adminToken (creating notifications is an admin route)}.
// Prints one JSON object with what was observed; the Python suite judges it.
import { io } from "socket.io-client";

const [mode, raw] = process.argv.slice(2);
const cfg = JSON.parse(raw);
const out = {};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function connect(user, extra = {}) {
  return io(cfg.url + "/chat", {
    path: "/socket.io/",
    transports: cfg.transports,
    upgrade: cfg.upgrade,
    query: { userId: user.id, token: user.token },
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
  await sleep(500);
  out.notifications = got.aNotes;

  a.emit("join:booking", { bookingId: cfg.bookingId });
  b.emit("join:booking", JSON.stringify({ bookingId: cfg.bookingId }));
  await sleep(500);
  a.emit("send:message", { bookingId: cfg.bookingId, senderId: cfg.passenger.id, text: "Oi, motorista" });
  await sleep(800);
  b.emit("send:message", { bookingId: cfg.bookingId, senderId: cfg.driver.id, text: "Chego em 5 min" });
  await sleep(800);
  out.passengerReceived = got.a;
  out.driverReceived = got.b;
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
  await sleep(200);
  out.notifyStatus = await notify(cfg.passenger.id, "Depois da volta");
  await sleep(500);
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
