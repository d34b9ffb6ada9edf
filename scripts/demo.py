"""Fills a running service with a small São Paulo: scripts/demo.sh

Through the service's HTTP routes (VELMIO_URL, default http://localhost:4000):
the country, state and city, the pt-BR language (default), three drivers with
verified vehicles, twelve open rides around Paulista, Pinheiros, Centro and
Guarulhos airport, twenty energy points, an approved partner with a point,
a passenger with an accepted booking and a short chat. Straight into the
database (DATABASE_URL, default the development database of scripts/run.sh),
only what has no route: the administrator (as scripts/admin.sh makes one),
the partner's chargers, and the look-ups that keep a second run from writing
anything again.

Every account has the password DEMO_PASSWORD; the logins are printed at the
end of every run. Run it again at will: what exists is left as it is.
"""
import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request
import uuid

import psycopg2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from admin_user import database_url, make_admin  # noqa: E402

BASE_URL = os.environ.get("VELMIO_URL", "http://localhost:4000").rstrip("/")
DEMO_PASSWORD = "velmio-demo"

ADMIN = ("admin@velmio.test", "Administração Velmio")
DRIVERS = [
    # e-mail, name, vehicle model, plate, range (km), cost of a full charge (R$)
    ("carlos.motorista@velmio.test", "Carlos Andrade", "Xiaomi Scooter 4 Pro", "SPD-1A23", 55.0, 4.5),
    ("juliana.motorista@velmio.test", "Juliana Ribeiro", "Segway Ninebot Max G30", "SPD-2B34", 65.0, 5.0),
    ("rafael.motorista@velmio.test", "Rafael Costa", "Voltz EVS", "SPD-3C45", 120.0, 9.0),
]
PASSENGER = ("ana.passageira@velmio.test", "Ana Souza")
PARTNER = ("marcos.parceiro@velmio.test", "Marcos Lima")

# Places: name, latitude, longitude.
MASP = ("Av. Paulista, 1578 (MASP)", -23.5614, -46.6559)
TRIANON = ("Av. Paulista, 900 (Trianon)", -23.5617, -46.6566)
CONSOLACAO = ("Estação Consolação, Av. Paulista", -23.5577, -46.6612)
BATATA = ("Largo da Batata, Pinheiros", -23.5670, -46.6935)
FRADIQUE = ("Rua Fradique Coutinho, Pinheiros", -23.5661, -46.6847)
FARIA_LIMA = ("Av. Brigadeiro Faria Lima, Pinheiros", -23.5712, -46.6917)
SE = ("Praça da Sé, Centro", -23.5505, -46.6340)
LUZ = ("Estação da Luz, Centro", -23.5353, -46.6343)
REPUBLICA = ("Praça da República, Centro", -23.5440, -46.6425)
IBIRAPUERA = ("Parque Ibirapuera", -23.5874, -46.6576)
GRU_T2 = ("Aeroporto de Guarulhos (GRU), Terminal 2", -23.4322, -46.4692)
GRU_T3 = ("Aeroporto de Guarulhos (GRU), Terminal 3", -23.4270, -46.4788)

# Open rides: driver (index in DRIVERS), origin, destination, price (R$).
RIDES = [
    (0, MASP, BATATA, "12.50"),
    (0, CONSOLACAO, SE, "9.00"),
    (0, BATATA, MASP, "12.50"),
    (0, SE, GRU_T2, "45.00"),
    (1, GRU_T2, MASP, "55.00"),
    (1, LUZ, TRIANON, "11.00"),
    (1, FRADIQUE, LUZ, "14.00"),
    (1, CONSOLACAO, GRU_T3, "60.00"),
    (2, REPUBLICA, FRADIQUE, "16.00"),
    (2, TRIANON, IBIRAPUERA, "10.00"),
    (2, GRU_T3, REPUBLICA, "50.00"),
    (2, FARIA_LIMA, MASP, "11.00"),
]

ENERGY_POINTS = [
    # name, address, latitude, longitude
    ("Eletroposto Paulista 1000", "Av. Paulista, 1000 - Bela Vista", -23.5649, -46.6527),
    ("Eletroposto Conjunto Nacional", "Av. Paulista, 2073 - Consolação", -23.5579, -46.6608),
    ("Eletroposto Shopping Cidade São Paulo", "Av. Paulista, 1230 - Bela Vista", -23.5631, -46.6541),
    ("Eletroposto Brigadeiro", "Av. Brigadeiro Luís Antônio, 2700 - Jardim Paulista", -23.5688, -46.6478),
    ("Eletroposto Augusta", "Rua Augusta, 1500 - Consolação", -23.5573, -46.6576),
    ("Eletroposto Largo da Batata", "Largo da Batata - Pinheiros", -23.5668, -46.6929),
    ("Eletroposto Fradique Coutinho", "Rua Fradique Coutinho, 900 - Pinheiros", -23.5627, -46.6874),
    ("Eletroposto Faria Lima", "Av. Brigadeiro Faria Lima, 1500 - Pinheiros", -23.5719, -46.6905),
    ("Eletroposto Teodoro Sampaio", "Rua Teodoro Sampaio, 1000 - Pinheiros", -23.5617, -46.6811),
    ("Eletroposto Vila Madalena", "Rua Harmonia, 300 - Vila Madalena", -23.5534, -46.6893),
    ("Eletroposto Praça da Sé", "Praça da Sé - Centro", -23.5503, -46.6336),
    ("Eletroposto República", "Praça da República - Centro", -23.5436, -46.6429),
    ("Eletroposto Estação da Luz", "Praça da Luz - Centro", -23.5351, -46.6349),
    ("Eletroposto Anhangabaú", "Vale do Anhangabaú - Centro", -23.5449, -46.6373),
    ("Eletroposto Liberdade", "Praça da Liberdade - Liberdade", -23.5554, -46.6355),
    ("Eletroposto GRU Terminal 2", "Rod. Hélio Smidt - Aeroporto de Guarulhos", -23.4325, -46.4699),
    ("Eletroposto GRU Terminal 3", "Rod. Hélio Smidt - Aeroporto de Guarulhos", -23.4268, -46.4782),
    ("Eletroposto Guarulhos Centro", "Av. Tiradentes, 1000 - Guarulhos", -23.4630, -46.5330),
    ("Eletroposto Ibirapuera", "Av. Pedro Álvares Cabral - Ibirapuera", -23.5874, -46.6576),
    ("Eletroposto Itaim Bibi", "Rua Joaquim Floriano, 500 - Itaim Bibi", -23.5836, -46.6773),
]

PARTNER_PROFILE = {"companyName": "Recarga Paulista Ltda.", "tradeName": "Recarga Paulista",
                   "cnpj": "12.345.678/0001-90", "phone": "+55 11 3000-0000",
                   "type": "ENERGY_RECHARGE"}
PARTNER_POINT = {"name": "Recarga Paulista - Bela Vista", "latitude": "-23.5655",
                 "longitude": "-46.6510", "address": "Rua Treze de Maio, 1500 - Bela Vista",
                 "city": "São Paulo", "state": "SP"}
CHARGER_POWERS_KW = [7.4, 22.0, 50.0]

CHAT = [  # sender: "passenger" or "driver"
    ("passenger", "Oi Carlos! Estou na frente do MASP, de casaco vermelho."),
    ("driver", "Oi Ana, chego em 5 minutos."),
    ("passenger", "Combinado, obrigada!"),
]

# Look-ups with no route, and the chargers (created by the charging network's
# systems, so no route writes them).
SQL_OPEN_RIDE = """SELECT id FROM "Ride" WHERE "driverId" = %s AND "originName" = %s
  AND "destName" = %s AND status = 'OPEN' AND "startTime" > now() - interval '29 days' LIMIT 1"""
SQL_BOOKING = """SELECT id, status FROM "Booking" WHERE "passengerId" = %s AND "rideId" = %s
  ORDER BY "updatedAt" LIMIT 1"""
SQL_CHAT_COUNT = """SELECT count(*) FROM "ChatMessage" WHERE "bookingId" = %s"""
SQL_CHARGER_COUNT = """SELECT count(*) FROM "Charger" WHERE "pointId" = %s"""
SQL_CHARGER_INSERT = """INSERT INTO "Charger" (id, "pointId", status, "powerKw")
  VALUES (%s, %s, 'AVAILABLE', %s)"""


class ApiError(Exception):
    pass


def call(method, path, body=None, token=None, query=None, ok=(200, 201)):
    """(status, decoded JSON); raises ApiError on a status outside ok."""
    url = BASE_URL + path + ("?" + urllib.parse.urlencode(query) if query else "")
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method)
    if data is not None:
        req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            status, raw = r.status, r.read()
    except urllib.error.HTTPError as e:
        status, raw = e.code, e.read()
    except urllib.error.URLError as e:
        raise ApiError(f"{method} {url}: {e.reason}; is the service running (./scripts/run.sh)?")
    payload = json.loads(raw) if raw else None
    if status not in ok:
        raise ApiError(f"{method} {path}: {status} {raw.decode(errors='replace')[:300]}")
    return status, payload


def login(email):
    """The login reply, or None when the e-mail and demo password do not log in."""
    status, reply = call("POST", "/auth/login", {"email": email, "password": DEMO_PASSWORD},
                         ok=(200, 401))
    return reply if status == 200 else None


def account(email, name):
    """Logs in, registering the account first when it does not exist."""
    reply = login(email)
    if reply is None:
        _, reply = call("POST", "/auth/register", {"name": name, "email": email,
                                                   "password": DEMO_PASSWORD},
                        ok=(201,))
    return reply["access_token"], reply["user"]


def admin_account(conn):
    reply = login(ADMIN[0])
    if reply is None or reply["user"]["role"] != "ADMIN":
        make_admin(conn, ADMIN[0], ADMIN[1], DEMO_PASSWORD)
        reply = login(ADMIN[0])
    return reply["access_token"]


def find(rows, **match):
    return next((r for r in rows if all(r.get(k) == v for k, v in match.items())), None)


def geography(admin):
    _, countries = call("GET", "/admin/countries", token=admin)
    country = find(countries, code="BR") or \
        call("POST", "/admin/countries/create", {"name": "Brasil", "code": "BR"}, admin)[1]
    _, states = call("GET", "/admin/states", token=admin)
    state = find(states, code="SP", countryId=country["id"]) or \
        call("POST", "/admin/states/create",
             {"name": "São Paulo", "code": "SP", "countryId": country["id"]}, admin)[1]
    _, cities = call("GET", "/admin/cities", token=admin)
    if not find(cities, name="São Paulo", stateId=state["id"]):
        call("POST", "/admin/cities/create", {"name": "São Paulo", "stateId": state["id"]}, admin)
    _, languages = call("GET", "/admin/languages", token=admin)
    language = find(languages, code="pt-BR") or \
        call("POST", "/admin/languages/create", {"code": "pt-BR", "name": "Português (Brasil)"},
             admin)[1]
    if not language.get("isDefault"):
        call("POST", "/admin/languages/set-default", {"id": language["id"]}, admin)


def driver(admin, email, name, model, plate, autonomy, charge_cost):
    token, user = account(email, name)
    _, vehicle = call("GET", "/vehicles/driver", query={"driverId": user["id"]})
    if vehicle is None or (vehicle["model"], vehicle["plate"]) != (model, plate):
        _, vehicle = call("POST", "/vehicles/register",
                          {"driverId": user["id"], "model": model, "plate": plate,
                           "autonomy": autonomy, "chargeCost": charge_cost}, token)
    if not vehicle["verified"]:
        call("POST", "/admin/verify-vehicle", {"vehicleId": vehicle["id"], "verified": True}, admin)
    if not user["verified"]:
        call("POST", "/admin/verify-user", {"userId": user["id"], "verified": True}, admin)
    return token, user


def open_ride(conn, driver_id, origin, dest):
    with conn.cursor() as cur:
        cur.execute(SQL_OPEN_RIDE, (driver_id, origin[0], dest[0]))
        row = cur.fetchone()
    return row[0] if row else None


def rides(conn, drivers):
    for index, origin, dest, price in RIDES:
        token, user = drivers[index]
        if open_ride(conn, user["id"], origin, dest):
            continue
        # Ride publication takes every value as a JSON string.
        call("POST", "/matching/publish", {
            "driverId": user["id"], "originName": origin[0], "originLat": str(origin[1]),
            "originLng": str(origin[2]), "destName": dest[0], "destLat": str(dest[1]),
            "destLng": str(dest[2]), "price": price}, token, ok=(201,))


def energy_points(admin):
    _, existing = call("GET", "/energy-points")
    names = {p["name"] for p in existing}
    for name, address, lat, lng in ENERGY_POINTS:
        if name not in names:
            call("POST", "/admin/energy-points/create",
                 {"name": name, "description": "Ponto de recarga para patinetes e bicicletas",
                  "lat": str(lat), "lng": str(lng), "address": address, "type": "Eletroposto"},
                 admin, ok=(201,))


def partner(conn, admin):
    token, _ = account(*PARTNER)
    status, dashboard = call("GET", "/partners/dashboard", token=token, ok=(200, 404))
    if status == 404:
        call("POST", "/partners/apply", PARTNER_PROFILE, token, ok=(201,))
        _, dashboard = call("GET", "/partners/dashboard", token=token)
    profile = dashboard["profile"]
    if not profile["verified"]:
        call("POST", "/admin/partners/approve", {"profileId": profile["id"], "verified": True}, admin)
    point = find(profile.get("points") or [], name=PARTNER_POINT["name"])
    if point is None:
        _, point = call("POST", "/partners/points/create", PARTNER_POINT, token, ok=(201,))
    with conn, conn.cursor() as cur:
        cur.execute(SQL_CHARGER_COUNT, (point["id"],))
        if cur.fetchone()[0] == 0:
            for kw in CHARGER_POWERS_KW:
                cur.execute(SQL_CHARGER_INSERT, (str(uuid.uuid4()), point["id"], kw))


def booking(conn, drivers):
    token, user = account(*PASSENGER)
    driver_token, driver_user = drivers[RIDES[0][0]]
    _, origin, dest, price = RIDES[0]
    ride_id = open_ride(conn, driver_user["id"], origin, dest)
    with conn.cursor() as cur:
        cur.execute(SQL_BOOKING, (user["id"], ride_id))
        row = cur.fetchone()
    if row is None:
        # Bookings take coordinates and the price share as JSON numbers.
        _, created = call("POST", "/bookings", {
            "rideId": ride_id, "passengerId": user["id"],
            "pickupName": origin[0], "pickupLat": origin[1], "pickupLng": origin[2],
            "dropoffName": dest[0], "dropoffLat": dest[1], "dropoffLng": dest[2],
            "priceShare": float(price)}, token, ok=(201,))
        row = (created["id"], created["status"])
    booking_id, status = row
    if status == "REQUESTED":
        call("POST", "/bookings/respond", {"bookingId": booking_id, "status": "ACCEPTED"}, driver_token)
    with conn.cursor() as cur:
        cur.execute(SQL_CHAT_COUNT, (booking_id,))
        has_chat = cur.fetchone()[0] > 0
    if not has_chat:
        for who, text in CHAT:
            sender_token, sender = (token, user) if who == "passenger" else (driver_token, driver_user)
            call("POST", "/chat/send", {"bookingId": booking_id, "senderId": sender["id"],
                                        "text": text}, sender_token, ok=(201,))
    return booking_id


def main():
    try:
        call("GET", "/health")
        conn = psycopg2.connect(database_url())
    except (ApiError, psycopg2.OperationalError) as e:
        sys.exit(f"demo: {e}")
    try:
        admin = admin_account(conn)
        geography(admin)
        drivers = [driver(admin, *d) for d in DRIVERS]
        rides(conn, drivers)
        energy_points(admin)
        partner(conn, admin)
        booking_id = booking(conn, drivers)
    except ApiError as e:
        sys.exit(f"demo: {e}")
    finally:
        conn.close()

    print(f"demo: São Paulo is ready on {BASE_URL}. Logins (password {DEMO_PASSWORD!r}):")
    print(f"  admin      {ADMIN[0]}")
    for email, name, *_ in DRIVERS:
        print(f"  driver     {email}  ({name})")
    print(f"  passenger  {PASSENGER[0]}  ({PASSENGER[1]}; accepted booking {booking_id})")
    print(f"  partner    {PARTNER[0]}  ({PARTNER_PROFILE['tradeName']})")


if __name__ == "__main__":
    main()
