// Realtime clients in a steady churn, for the soak drill of bench/drills.sh:
//   node rt_churn.cjs URL USERS_FILE COUNT SECONDS OUT_FILE
// USERS_FILE holds "userId token email bookingId" a line. COUNT clients stay
// connected at any time: each signs in as a user of the file, joins its
// booking's room, sends a chat message with a text of its own every 5 to 15 s
// and leaves after 30 to 90 s, when a new client takes its place. A message
// counts as sent when its echo (new:message with that text) comes back.
// At the end OUT_FILE gets one line per echoed text, and stdout one JSON
// line: {"connects","leaves","sent","echoed","errors"}.
const path = require("path");
const fs = require("fs");
const { io } = require(path.join(__dirname, "..", "..", "tests", "realtime", "node_modules", "socket.io-client"));

const [url, usersFile, countText, secondsText, outFile] = process.argv.slice(2);
const users = fs.readFileSync(usersFile, "utf8").split("\n").filter((l) => l.trim()).map((l) => l.split(/\s+/));
const count = Number(countText);
const end = Date.now() + Number(secondsText) * 1000;
const stats = { connects: 0, leaves: 0, sent: 0, echoed: 0, errors: 0 };
const echoed = [];
let serial = 0;
const rand = (lo, hi) => lo + Math.random() * (hi - lo);

function client() {
  const n = serial++;
  const [userId, token, , bookingId] = users[n % users.length];
  const s = io(url + "/chat", {
    path: "/socket.io/",
    transports: ["polling", "websocket"],
    query: { userId, token },
    forceNew: true,
    reconnection: false,
  });
  const waiting = new Set();
  let timer = null;
  let k = 0;
  const send = () => {
    const text = `soak-rt-${n}-${k++}`;
    waiting.add(text);
    stats.sent++;
    s.emit("send:message", { bookingId, senderId: userId, text });
    timer = setTimeout(send, rand(5000, 15000));
  };
  s.on("connect", () => {
    stats.connects++;
    s.emit("join:booking", { bookingId });
    timer = setTimeout(send, rand(1000, 5000));
  });
  s.on("new:message", (m) => {
    if (m && waiting.delete(m.text)) {
      stats.echoed++;
      echoed.push(m.text);
    }
  });
  s.on("connect_error", () => stats.errors++);
  const leave = () => {
    clearTimeout(timer);
    s.close();
    stats.leaves++;
    if (Date.now() < end) client();
  };
  setTimeout(leave, rand(30000, 90000));
  s.on("disconnect", (reason) => {
    if (reason !== "io client disconnect") stats.errors++;
  });
}

for (let i = 0; i < count; i++) setTimeout(client, rand(0, 10000));
setTimeout(() => {
  fs.writeFileSync(outFile, echoed.join("\n") + "\n");
  process.stdout.write(JSON.stringify(stats) + "\n");
  process.exit(0);
}, Number(secondsText) * 1000 + 5000);
