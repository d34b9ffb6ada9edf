// Official Socket.IO clients driven line by line from a test: one JSON command
// per line on stdin, one JSON line per observation on stdout.
//   {"cmd":"connect","name":"a","url":..., "userId":..., "token":...,
//    "transports":["polling"], "node":"1" (pins the process through the
//    velmio_node cookie), "cookies":true (keeps the cookies nginx sets)}
//   {"cmd":"emit","name":"a","event":"join:booking","args":[{...}]}
//   {"cmd":"close","name":"a"}
// Observations: {"name","kind":"connect"|"connect_error"|"disconnect"|"event",
//   "event","args","transport","reason"}
const path = require("path");
const readline = require("readline");
const { io } = require(path.join(__dirname, "..", "realtime", "node_modules", "socket.io-client"));

const clients = new Map();
const say = (o) => process.stdout.write(JSON.stringify(o) + "\n");

function connect(c) {
  const extraHeaders = c.node ? { cookie: "velmio_node=" + c.node } : {};
  const s = io(c.url + "/chat", {
    path: "/socket.io/",
    transports: c.transports || ["polling", "websocket"],
    query: { userId: c.userId, token: c.token },
    forceNew: true,
    reconnection: true,
    reconnectionDelay: 200,
    reconnectionDelayMax: 1000,
    withCredentials: !!c.cookies,
    extraHeaders,
  });
  clients.set(c.name, s);
  s.on("connect", () => say({ name: c.name, kind: "connect", transport: s.io.engine.transport.name }));
  s.on("connect_error", (e) => say({ name: c.name, kind: "connect_error", reason: String(e && e.message) }));
  s.on("disconnect", (reason) => say({ name: c.name, kind: "disconnect", reason }));
  s.io.engine && s.io.on("open", () => {
    s.io.engine.on("upgrade", (t) => say({ name: c.name, kind: "upgrade", transport: t.name }));
  });
  s.onAny((event, ...args) => say({ name: c.name, kind: "event", event, args }));
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  if (!line.trim()) return;
  const c = JSON.parse(line);
  const s = clients.get(c.name);
  if (c.cmd === "connect") connect(c);
  else if (c.cmd === "emit" && s) s.emit(c.event, ...(c.args || []));
  else if (c.cmd === "close" && s) {
    s.close();
    clients.delete(c.name);
  }
}).on("close", () => {
  for (const s of clients.values()) s.close();
  process.exit(0);
});
say({ kind: "ready" });
