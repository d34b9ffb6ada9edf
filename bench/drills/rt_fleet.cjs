// Many official Socket.IO clients in one node process, for the rolling and
// soak drills of bench/drills.sh.
//   node rt_fleet.cjs URL USERS_FILE COUNT
// USERS_FILE holds "userId token" a line; client i signs in as line i. Each
// client connects to /chat (long-polling, then WebSocket) with reconnection
// on, counts its connects and disconnects (by reason), and counts each
// `notification` by its title.
// Commands on stdin, one a line; each answer is one JSON line on stdout:
//   report        {"clients","connected","connects","disconnects":{reason:n},
//                  "titles":{title:{"count":n,"clients":m,"twice":k}}, "connectErrors"}
//   close         closes every client and exits
const path = require("path");
const fs = require("fs");
const readline = require("readline");
const { io } = require(path.join(__dirname, "..", "..", "tests", "realtime", "node_modules", "socket.io-client"));

const [url, usersFile, countText] = process.argv.slice(2);
const users = fs.readFileSync(usersFile, "utf8").split("\n").filter((l) => l.trim()).map((l) => l.split(/\s+/));
const count = Number(countText);
const clients = [];
let connectErrors = 0;

for (let i = 0; i < count; i++) {
  const [userId, token] = users[i % users.length];
  const c = { socket: null, connected: false, connects: 0, titles: new Map() };
  const s = io(url + "/chat", {
    path: "/socket.io/",
    transports: ["polling", "websocket"],
    query: { userId, token },
    forceNew: true,
    reconnection: true,
    reconnectionDelay: 200,
    reconnectionDelayMax: 2000,
    timeout: 10000,
    withCredentials: true, // keeps the cookie that pins the session to its process behind nginx
  });
  c.socket = s;
  s.on("connect", () => {
    c.connected = true;
    c.connects++;
  });
  s.on("disconnect", (reason) => {
    c.connected = false;
    disconnects[reason] = (disconnects[reason] || 0) + 1;
  });
  s.on("connect_error", () => connectErrors++);
  s.on("notification", (n) => {
    const title = n && n.title;
    c.titles.set(title, (c.titles.get(title) || 0) + 1);
  });
  clients.push(c);
}
const disconnects = {};

function report() {
  const titles = {};
  for (const c of clients) {
    for (const [t, n] of c.titles) {
      const e = (titles[t] = titles[t] || { count: 0, clients: 0, twice: 0 });
      e.count += n;
      e.clients += 1;
      if (n > 1) e.twice += 1;
    }
  }
  return {
    clients: clients.length,
    connected: clients.filter((c) => c.connected).length,
    connects: clients.reduce((a, c) => a + c.connects, 0),
    disconnects,
    connectErrors,
    titles,
  };
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  const cmd = line.trim();
  if (cmd === "report") process.stdout.write(JSON.stringify(report()) + "\n");
  else if (cmd === "close") {
    for (const c of clients) c.socket.close();
    process.exit(0);
  }
}).on("close", () => process.exit(0));
