// The life of a ride through a client generated from api/openapi.yaml
// (openapi-typescript types, openapi-fetch calls) and the realtime channel
// of api/asyncapi.yaml (socket.io-client), as an app would write it.
//   node generated/ride_walk.mjs http://127.0.0.1:PORT   (test_typed_client.py builds it)
// A renamed key or a changed type in the description fails the type check
// (tsc --noEmit --strict); a reply that differs from the description in
// what the walk reads fails the walk.
import createClient from "openapi-fetch";
import { io, type Socket } from "socket.io-client";
import type { components, paths } from "./generated/velmio-api";

declare const process: { argv: string[]; exitCode?: number };

type Schemas = components["schemas"];
type ChatMessage = Schemas["ChatMessage"];
type Notification = Schemas["Notification"];
// What `notification` carries for pushes that are not a stored row.
type NotificationAsSent = Pick<Notification, "userId" | "title" | "message"> & { read?: boolean };

interface ServerEvents {
  "new:message": (message: ChatMessage) => void;
  notification: (notification: Notification | NotificationAsSent) => void;
}
interface ClientEvents {
  "join:booking": (payload: { bookingId: string }) => void;
  "send:message": (payload: { bookingId: string; senderId: string; text: string }) => void;
}
type Chat = Socket<ServerEvents, ClientEvents>;

const base = process.argv[2] ?? "http://localhost:4000";
const WAIT_MS = 10_000;
let steps = 0;

function must(condition: unknown, what: string): asserts condition {
  if (!condition) throw new Error("walk: " + what);
}

function step(what: string): void {
  steps += 1;
  console.log(`ok ${steps} - ${what}`);
}

// openapi-fetch gives data on a described success, error otherwise.
function ok<T>(reply: { data?: T; error?: unknown; response: Response }, what: string): T {
  must(reply.response.ok && reply.data !== undefined,
    `${what}: ${reply.response.status} ${JSON.stringify(reply.error)}`);
  return reply.data;
}

function client(token?: string) {
  return createClient<paths>({ baseUrl: base, headers: token ? { Authorization: `Bearer ${token}` } : {} });
}

// Events of one kind as they arrive, and a way to wait for one that matches.
class Inbox<T> {
  private seen: T[] = [];
  private waiters: Array<() => void> = [];
  push(value: T): void {
    this.seen.push(value);
    for (const wake of this.waiters.splice(0)) wake();
  }
  async next(test: (value: T) => boolean, what: string, count = 1): Promise<T> {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const hits = this.seen.filter(test);
      if (hits.length >= count) return hits[count - 1]!;
      const left = deadline - Date.now();
      must(left > 0, `no ${what} within ${WAIT_MS} ms`);
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, left);
        this.waiters.push(() => { clearTimeout(timer); wake(); });
      });
    }
  }
}

interface Person {
  id: string;
  token: string;
  api: ReturnType<typeof client>;
  chat: Chat;
  notes: Inbox<Notification | NotificationAsSent>;
  messages: Inbox<ChatMessage>;
}

async function connect(session: Schemas["Session"]): Promise<Person> {
  const chat: Chat = io(`${base}/chat`, {
    path: "/socket.io/",
    auth: { userId: session.user.id, token: session.access_token },
    reconnection: false,
  });
  const person: Person = {
    id: session.user.id, token: session.access_token, api: client(session.access_token), chat,
    notes: new Inbox(), messages: new Inbox(),
  };
  chat.on("notification", (n) => person.notes.push(n));
  chat.on("new:message", (m) => person.messages.push(m));
  await new Promise<void>((done, fail) => {
    chat.once("connect", done);
    chat.once("connect_error", fail);
  });
  return person;
}

async function register(name: string): Promise<Schemas["Session"]> {
  const email = `${name.toLowerCase()}.${Date.now()}.${Math.floor(Math.random() * 1e6)}@walk.test`;
  const session = ok(await client().POST("/auth/register", { body: { name, email, password: "Sampa#2026" } }),
    "register");
  must(session.user.name === name && session.user.role === "PASSENGER", "register: the new user");
  const again = ok(await client().POST("/auth/login", { body: { email, password: "Sampa#2026" } }), "login");
  must(again.user.id === session.user.id, "login: the same user");
  return again;
}

async function walk(): Promise<void> {
  const health = ok(await client().GET("/health"), "health");
  must(health.status === "healthy", "health: healthy");

  const driver = await connect(await register("Carlos"));
  const passenger = await connect(await register("Ana"));
  step("driver and passenger registered, logged in and connected to /chat");

  const ride = ok(await driver.api.POST("/matching/publish", {
    body: {
      driverId: driver.id, originName: "Av. Paulista, 1578", originLat: "-23.5614", originLng: "-46.6559",
      destName: "Largo da Batata", destLat: "-23.5670", destLng: "-46.6920", price: "8.5",
    },
  }), "publish");
  must(ride.status === "OPEN" && ride.driverId === driver.id, "publish: an open ride of the driver");
  step("ride published");

  const matches = ok(await passenger.api.GET("/matching", {
    params: { query: { pickupLat: "-23.5615", pickupLng: "-46.6560", dropoffLat: "-23.5671", dropoffLng: "-46.6921" } },
  }), "search");
  const match = matches.find((m) => m.rideId === ride.id);
  must(match !== undefined && match.driverId === driver.id && match.score >= 60, "search: the ride is found");
  step(`ride found by the search, score ${match.score}`);

  const booking = ok(await passenger.api.POST("/bookings", {
    body: {
      rideId: match.rideId, passengerId: passenger.id, pickupName: "Paulista", pickupLat: -23.5615,
      pickupLng: -46.656, dropoffName: "Pinheiros", dropoffLat: -23.5671, dropoffLng: -46.6921, priceShare: 8.5,
    },
  }), "book");
  must(booking.status === "REQUESTED" && booking.rideId === ride.id, "book: a requested booking");
  const request = await driver.notes.next((n) => n.title === "Nova Solicitacao!", "seat request notification");
  must(request.userId === driver.id, "the request is the driver's");
  step("seat requested; the driver was notified live");

  const pending = ok(await driver.api.GET("/bookings/pending", { params: { query: { driverId: driver.id } } }),
    "pending");
  const waiting = pending.find((b) => b.id === booking.id);
  must(waiting !== undefined && waiting.passenger?.id === passenger.id, "pending: the request with its passenger");
  step("the driver sees the request");

  const answered = ok(await driver.api.POST("/bookings/respond", {
    body: { bookingId: booking.id, status: "ACCEPTED" },
  }), "respond");
  must(answered.status === "ACCEPTED", "respond: accepted");
  await passenger.notes.next((n) => n.title === "Solicitacao respondida!", "answer notification");
  const status = ok(await passenger.api.GET("/bookings/status", { params: { query: { bookingId: booking.id } } }),
    "status");
  must(status.status === "ACCEPTED" && status.ride?.id === ride.id, "status: accepted, with its ride");
  step("the driver accepted; the passenger was notified live");

  // The driver's own message arrives twice once the driver is in the room:
  // from the room and as the sender. Events of one connection run in order.
  driver.chat.emit("join:booking", { bookingId: booking.id });
  driver.chat.emit("send:message", { bookingId: booking.id, senderId: driver.id, text: "Chego em 5 minutos." });
  await driver.messages.next((m) => m.text === "Chego em 5 minutos.", "the driver's message twice", 2);
  passenger.chat.emit("join:booking", { bookingId: booking.id });
  passenger.chat.emit("send:message", {
    bookingId: booking.id, senderId: passenger.id, text: "Estou em frente a padaria.",
  });
  const heard = await driver.messages.next((m) => m.senderId === passenger.id, "the passenger's message");
  must(heard.bookingId === booking.id && heard.sender.id === passenger.id && heard.sender.name === "Ana",
    "new:message: the passenger's message with its sender");
  step("chat over the realtime channel");

  const sent = ok(await passenger.api.POST("/chat/send", {
    body: { bookingId: booking.id, senderId: passenger.id, text: "Obrigada!" },
  }), "chat send");
  must(sent.text === "Obrigada!", "chat send: stored");
  const history = ok(await driver.api.GET("/chat/messages", { params: { query: { bookingId: booking.id } } }),
    "chat history");
  must(history.map((m) => m.text).join("|") === "Chego em 5 minutos.|Estou em frente a padaria.|Obrigada!",
    "chat history: the three messages in order");
  step("chat history over HTTP");

  const notes = ok(await passenger.api.GET("/notifications", { params: { query: { userId: passenger.id } } }),
    "notifications");
  const stored = notes.find((n) => n.title === "Solicitacao respondida!");
  must(stored !== undefined && stored.read === false, "notifications: the answer, unread");
  step("stored notifications");

  for (const person of [driver, passenger]) person.chat.disconnect();
  console.log(`1..${steps}`);
}

walk().catch((e: unknown) => {
  console.log(`not ok - ${e instanceof Error ? e.message : String(e)}`);
  process.exitCode = 1;
});
