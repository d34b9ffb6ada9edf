// Minimal npm socket.io@4 server with the service's settings, for the
// benchmark: namespace /chat, each connection joins "user:" + its userId, and
// the "fanout" event emits one "notification" to the rooms user:0 .. user:n-1.
const { Server } = require("socket.io");

const port = Number(process.argv[2] || 4100);
const io = new Server(port, {
  path: "/socket.io/",
  serveClient: false,
  pingInterval: 25000,
  pingTimeout: 20000,
  upgradeTimeout: 10000,
  maxHttpBufferSize: 1e6,
  connectTimeout: 45000,
  perMessageDeflate: false,
  httpCompression: { threshold: 1024 },
});

const chat = io.of("/chat");
chat.on("connection", (socket) => {
  socket.join("user:" + socket.handshake.query.userId);
  socket.on("fanout", (n) => {
    for (let i = 0; i < n; i++) {
      chat.to("user:" + i).emit("notification", {
        title: "Nova reserva",
        message: "Voce recebeu uma nova solicitacao",
        seq: i,
      });
    }
  });
});
console.log("npm socket.io server listening on " + port);
