"""Every route of the route table against every kind of caller.

The routes and their access classes come from the route table itself, printed
by the route_table_dump program built with the tests, so a route added to the
table is checked here the moment it exists. Each route is called with no
token, an expired token, a token signed with another key, an unsigned (`alg`
none) token, the tokens of a suspended user, of a demoted administrator and of
a deleted user (each signed by the service before the change), another user's
token, the owner's token and an administrator's token, and must answer as its
access class says:

  Public    the token changes nothing: every caller gets the same success.
  SignedIn  401 without a valid token; any valid token gets past the gate.
  Self      401 without a valid token, 403 for another user, success for the
            user the request names and for ADMIN.
  Admin     401 without a valid token, 403 for every other role, success for ADMIN.

A few routes refine their class (the exceptions below); everything else
follows from the class alone. The forged tokens (expired, other key, alg none)
all claim the administrator's id and the ADMIN role, so a gate that skipped
any check would let them through and fail here. The suspended user is an
administrator too, and the demoted one still claims ADMIN: a gate that forgot
withdrawn rights would serve them. Every caller without a valid token is
answered like one without a token at all. Every refused call must
also leave every table as it was.

The realtime endpoint /socket.io/* is not an HTTP route with one access class:
its access is checked per realtime event (handshake token, booking rooms) and
is tested by the realtime suites.
"""

import json
import os
import subprocess
import time
import unittest
import urllib.parse
import uuid

from admin_fixtures import AdminRows, insert_row
from harness import ServiceTestCase, quote_ident

NO_TOKEN = "Token invalido ou ausente."
DENIED = "Acesso negado."

# Access checked per realtime event rather than per route.
EXEMPT = {"* /socket.io/*": "realtime: access is checked per event"}

# Routes whose own gate answers a missing or bad token with another message
# (path prefix -> message).
LOGIN_MESSAGES = {"/partners/": "Necessário login"}

# Signed-in routes that also check the caller against the rows they touch:
# another user is refused 403, the party named here and ADMIN are served.
OWNER_CHECKED = {
    "GET /bookings/status": "the booking's passenger or its ride's driver",
    "POST /bookings/respond": "the driver of the booking's ride",
    "POST /rides/start-trip": "the ride's driver",
    "POST /rides/complete-trip": "the ride's driver",
    "GET /positions": "the user, or the other side of an accepted booking while its ride is under way",
    "POST /notifications/read": "the notification's user",
    "GET /chat/messages": "the booking's passenger or its ride's driver",
}

# Self routes acting for the token's subject whatever the body names: another
# user is served as itself (its own wallet), never refused.
ACTS_FOR_SUBJECT = {"POST /wallet/update-pix"}

# Without a valid token there is no user whose wallet to read: 400, not 401.
NO_TOKEN_REPLIES = {"GET /wallet": (400, "userId required")}

# The callers without a valid token (see AccessMatrixTest.callers).
INVALID_TOKENS = ("no token", "expired", "other key", "alg none",
                  "suspended user", "demoted administrator", "deleted user")


def fresh(prefix=""):
    return prefix + uuid.uuid4().hex[:12]


def q(**params):
    return params, None


def b(body):
    return {}, body


# What each route is sent: (query parameters, JSON body), built per request
# from the fixture rows `f`, so creations stay unique and destructive routes
# get a row of their own. The owner (f.owner) is the user the request names or
# the party of the rows it touches. A route missing here fails the suite.
REQUESTS = {
    "GET /": lambda f: q(),
    "GET /health": lambda f: q(),
    "GET /openapi.json": lambda f: q(),
    "POST /auth/login": lambda f: b({"email": f.owner_email, "password": "senha123"}),
    "POST /auth/register": lambda f: b({"name": "Nova", "email": fresh() + "@x.test", "password": "senha123"}),
    "GET /matching": lambda f: q(pickupLat=-23.5, pickupLng=-46.6, dropoffLat=-23.6, dropoffLng=-46.7),
    "POST /matching/publish": lambda f: b({
        "driverId": f.owner, "originName": "A", "originLat": "-23.5", "originLng": "-46.6",
        "destName": "B", "destLat": "-23.6", "destLng": "-46.7", "price": "12"}),
    "GET /matching/config": lambda f: q(),
    "POST /matching/config": lambda f: b({"minMatchScore": 30}),
    "GET /matching/stats": lambda f: q(),
    "GET /matching/calculate-price": lambda f: q(distanceMeters=5000),
    "GET /vehicles/driver": lambda f: q(driverId=f.owner),
    "POST /vehicles/register": lambda f: b({"driverId": f.owner, "model": "Patinete", "plate": fresh("P-")}),
    "GET /admin/countries": lambda f: q(),
    "POST /admin/countries/create": lambda f: b({"name": "Chile", "code": fresh()}),
    "POST /admin/countries/update": lambda f: b({"id": f.country, "name": "Brasil"}),
    "POST /admin/countries/delete": lambda f: b({"id": f.case.add_country(code=fresh())}),
    "GET /admin/states": lambda f: q(),
    "POST /admin/states/create": lambda f: b({"name": "Paraná", "code": fresh(), "countryId": f.country}),
    "POST /admin/states/update": lambda f: b({"id": f.state, "name": "São Paulo"}),
    "POST /admin/states/delete": lambda f: b({"id": f.case.add_state(f.country, code=fresh())}),
    "GET /admin/cities": lambda f: q(),
    "POST /admin/cities/create": lambda f: b({"name": "Santos", "stateId": f.state}),
    "POST /admin/cities/update": lambda f: b({"id": f.city, "name": "Campinas"}),
    "POST /admin/cities/delete": lambda f: b({"id": f.case.add_city(f.state)}),
    "GET /energy-points": lambda f: q(),
    "POST /admin/energy-points/create": lambda f: b({"name": "Ponto", "lat": "-23.5", "lng": "-46.6", "address": "Rua A"}),
    "POST /admin/energy-points/update": lambda f: b({
        "id": f.energy_point, "name": "Ponto", "lat": "-23.5", "lng": "-46.6", "address": "Rua B"}),
    "POST /admin/energy-points/delete": lambda f: b({"id": f.case.add_energy_point(-23.5, -46.6)}),
    "POST /admin/energy-points/toggle": lambda f: b({"id": f.energy_point, "isActive": False}),
    "GET /admin/languages": lambda f: q(),
    "POST /admin/languages/create": lambda f: b({"code": fresh(), "name": "Español"}),
    "POST /admin/languages/update": lambda f: b({"id": f.language, "name": "Português"}),
    "POST /admin/languages/delete": lambda f: b({"id": f.add_language()}),
    "POST /admin/languages/set-default": lambda f: b({"id": f.language}),
    # A fresh open ride per call: a passenger holds one live request per ride.
    "POST /bookings": lambda f: b({
        "rideId": f.add_plain_ride(), "passengerId": f.owner, "pickupName": "P", "pickupLat": -23.5,
        "pickupLng": -46.6, "dropoffName": "D", "dropoffLat": -23.6, "dropoffLng": -46.7, "priceShare": 5.0}),
    "GET /bookings/pending": lambda f: q(driverId=f.owner),
    "GET /bookings/status": lambda f: q(bookingId=f.booking),
    "POST /bookings/respond": lambda f: b({"bookingId": f.booking, "status": "ACCEPTED"}),
    # Trips move forward only: a ride of the owner in the state each move starts from.
    "POST /rides/start-trip": lambda f: b({"rideId": f.add_plain_ride(f.owner)}),
    "POST /rides/complete-trip": lambda f: b({"rideId": f.add_plain_ride(f.owner, status="IN_PROGRESS")}),
    "POST /rides/share": lambda f: b({"rideId": f.ride}),
    "POST /positions/update": lambda f: b({"userId": f.owner, "lat": -23.5, "lng": -46.6}),
    "GET /positions": lambda f: q(userId=f.owner),
    "GET /notifications": lambda f: q(userId=f.owner),
    "POST /notifications/read": lambda f: b({"id": f.notification}),
    "POST /notifications/create": lambda f: b({"userId": f.owner, "title": "Olá", "message": "Teste"}),
    "POST /notifications/create-many": lambda f: b({"notifications": [
        {"userId": f.owner, "title": "Olá", "message": "Teste"}]}),
    "POST /notifications/send-email": lambda f: b({"to": f.owner, "subject": "s", "text": "t"}),
    "GET /notifications/templates": lambda f: q(),
    "POST /notifications/templates/create": lambda f: b({
        "key": fresh("k"), "title": "T", "body": "B", "languageId": f.language}),
    "POST /notifications/sos": lambda f: b({"userId": f.owner, "message": "Socorro", "lat": -23.5, "lng": -46.6}),
    "GET /chat/messages": lambda f: q(bookingId=f.booking),
    "POST /chat/send": lambda f: b({"bookingId": f.booking, "senderId": f.owner, "text": "Oi"}),
    "GET /admin/finance": lambda f: q(),
    "GET /admin/transactions": lambda f: q(),
    "GET /admin/finance/revenue-by-day": lambda f: q(),
    "POST /admin/transactions/create": lambda f: b({
        "payerId": f.other, "receiverId": f.owner, "amount": 10.0, "method": "PIX"}),
    "POST /admin/transactions/refund": lambda f: b({"id": f.add_txn()}),
    "GET /wallet": lambda f: q(),
    "POST /wallet/update-pix": lambda f: b({"userId": f.owner, "pixKey": "chave", "pixName": "Nome"}),
    "POST /wallet/deposit": lambda f: b({"userId": f.owner, "amount": 5.0}),
    "GET /admin/commission-rules": lambda f: q(),
    "POST /admin/commission-rules/create": lambda f: b({"name": fresh("regra"), "percentage": "10"}),
    "POST /admin/commission-rules/update": lambda f: b({"id": f.rule, "percentage": "12"}),
    "POST /partners/apply": lambda f: b({"companyName": "Empresa", "cnpj": fresh(), "type": "ENERGY_RECHARGE"}),
    "GET /partners/dashboard": lambda f: q(),
    "POST /partners/points/create": lambda f: b({
        "name": "Ponto", "latitude": "-23.5", "longitude": "-46.6", "address": "Rua C"}),
    "POST /partners/chargers/toggle": lambda f: b({"chargerId": f.charger, "status": "OFFLINE"}),
    "GET /admin/partners/pending": lambda f: q(),
    "POST /admin/partners/approve": lambda f: b({"profileId": f.profile, "verified": True}),
    "GET /admin/drivers": lambda f: q(),
    "POST /admin/approve-cnh": lambda f: b({"userId": f.add_user()}),
    "POST /admin/reject-cnh": lambda f: b({"userId": f.add_user()}),
    "POST /admin/request-docs": lambda f: b({"userId": f.add_user()}),
    "POST /admin/verify-user": lambda f: b({"userId": f.add_user(), "verified": True}),
    "POST /admin/suspend-user": lambda f: b({"userId": f.add_user(), "suspended": True}),
    "POST /admin/verify-vehicle": lambda f: b({"vehicleId": f.vehicle, "verified": True}),
    "POST /admin/delete-ride": lambda f: b({"rideId": f.add_plain_ride()}),
    "POST /admin/users/create": lambda f: b({
        "name": "Novo", "email": fresh() + "@x.test", "password": "senha123", "role": "PASSENGER"}),
    "POST /admin/users/update": lambda f: b({"id": f.add_user(), "name": "Outro Nome"}),
    "POST /admin/users/delete": lambda f: b({"id": f.add_user()}),
    "POST /admin/rides/update-status": lambda f: b({"rideId": f.add_plain_ride(), "status": "CANCELLED"}),
    "GET /admin/dashboard": lambda f: q(),
    "GET /admin/settings": lambda f: q(),
    "POST /admin/settings/update": lambda f: b({"key": fresh("chave"), "value": "valor"}),
}


def route_table():
    """[{"method", "path", "access"}] as the service's route table holds them."""
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    build = os.environ.get("VELMIO_BUILD_DIR") or os.path.join(repo, "build")
    program = os.environ.get("VELMIO_ROUTE_DUMP") or os.path.join(build, "tests", "route_table_dump")
    out = subprocess.run([program], check=True, stdout=subprocess.PIPE, timeout=30).stdout
    return json.loads(out)


class Rows:
    """The rows that make "owner" and "another user" meaningful: the owner
    drives a ride with a booking, holds a notification, a partner point with a
    charger and a vehicle; the other user is party to none of them."""

    def __init__(self, case):
        self.case = case
        self.owner_email = fresh("dono-") + "@x.test"
        self.owner = case.make_user(role="DRIVER", email=self.owner_email)
        self.other = case.make_user(role="PASSENGER")
        self.admin = case.make_user(role="ADMIN")
        rider = case.make_user(role="PASSENGER")
        self.ride = self.add_plain_ride(self.owner)
        self.booking = case.add_booking(self.ride, rider)
        self.vehicle = case.add_vehicle(self.owner, verified=False)
        self.notification = insert_row(case, "Notification", userId=self.owner, title="T", message="M")
        self.profile = insert_row(case, "PartnerProfile", userId=self.owner, type="ENERGY_RECHARGE", cnpj=fresh())
        point = insert_row(case, "PartnerPoint", partnerProfileId=self.profile, name="P", latitude=-23.5,
                           longitude=-46.6)
        self.charger = insert_row(case, "Charger", pointId=point)
        self.country = case.add_country()
        self.state = case.add_state(self.country)
        self.city = case.add_city(self.state)
        self.energy_point = case.add_energy_point(-23.5, -46.6)
        self.language = self.add_language()
        self.rule = insert_row(case, "CommissionRule", name=fresh("regra"), percentage=15.0)
        # Rights withdrawn after their tokens were issued.
        self.suspended = case.make_user(role="ADMIN", suspended=True)
        self.demoted = case.make_user(role="PASSENGER")
        self.deleted = case.make_user(role="PASSENGER")
        case.sql('DELETE FROM "User" WHERE id = %s', (self.deleted,))
        self.await_withdrawals()

    def revoked(self):
        """(caller, token) of the users whose rights were withdrawn, with
        tokens issued a minute ago, before the change as far as the service
        can tell (their iat says so)."""
        case = self.case
        issued = int(time.time()) - 60
        held = issued + 7 * 24 * 3600
        return [("suspended user", case.token(self.suspended, role="ADMIN", exp=held, iat=issued)),
                ("demoted administrator", case.token(self.demoted, role="ADMIN", exp=held, iat=issued)),
                ("deleted user", case.token(self.deleted, role="PASSENGER", exp=held, iat=issued))]

    def await_withdrawals(self):
        """Returns once the service's rights snapshot refuses every revoked
        caller (it refreshes on its own every RIGHTS_REFRESH_MS)."""
        deadline = time.monotonic() + 10.0
        for name, token in self.revoked():
            while self.case.request("GET", "/admin/languages", token=token).status != 401:
                if time.monotonic() > deadline:
                    raise AssertionError("%s still admitted" % name)
                time.sleep(0.05)

    def keep_admin(self):
        """Gives the administrator back the ADMIN role a route took (applying as
        a partner makes the caller a PARTNER). Tokens signed from now on are
        honoured at once: a snapshot taken before this change judges only
        tokens issued before it."""
        self.case.sql('UPDATE "User" SET role = \'ADMIN\' WHERE id = %s AND role <> \'ADMIN\'',
                      (self.admin,))

    def add_language(self):
        return insert_row(self.case, "Language", code=fresh(), name="Idioma")

    def add_user(self):
        return self.case.make_user(role="DRIVER")

    def add_plain_ride(self, driver=None, status="OPEN"):
        return self.case.add_ride(driver or self.add_user(), -23.5, -46.6, -23.6, -46.7, status=status)

    def add_txn(self):
        return insert_row(self.case, "PaymentTxn", payerId=self.other, receiverId=self.owner, amount=10.0,
                          commission=1.5, netAmount=8.5, method="PIX", status="COMPLETED")


class AccessMatrixTest(AdminRows, ServiceTestCase):
    service_env = {"RIGHTS_REFRESH_MS": "200"}
    _rows = None
    _routes = None

    def rows(self):
        cls = type(self)
        if cls._rows is None:
            cls._rows = Rows(self)
        return cls._rows

    def routes(self, access=None):
        cls = type(self)
        if cls._routes is None:
            cls._routes = route_table()
        return [r for r in cls._routes
                if self.key(r) not in EXEMPT and (access is None or r["access"] == access)]

    @staticmethod
    def key(route):
        return "%s %s" % (route["method"], route["path"])

    def callers(self):
        """(name, token) in the order they are sent: refusals first, so the
        owner's and the administrator's calls see the rows as the fixture left them."""
        f = self.rows()
        past = int(time.time()) - 60
        return [
            ("no token", None),
            ("expired", self.token(f.admin, role="ADMIN", exp=past)),
            ("other key", self.token(f.admin, role="ADMIN", key="a-key-the-service-does-not-hold")),
            ("alg none", self.token(f.admin, role="ADMIN", alg="none")),
        ] + f.revoked() + [
            ("another user", self.token(f.other, role="PASSENGER")),
            ("owner", self.token(f.owner, role="DRIVER")),
            ("admin", self.token(f.admin, role="ADMIN")),
        ]

    def prepare(self, route):
        """(path with query, body) of one request to route."""
        key = self.key(route)
        if key not in REQUESTS:
            self.fail("%s has no request in REQUESTS: give it a minimal valid one" % key)
        query, body = REQUESTS[key](self.rows())
        path = route["path"]
        if query:
            path += "?" + urllib.parse.urlencode(query)
        return path, body

    def send(self, route, prepared, token):
        path, body = prepared
        return self.request(route["method"], path, body, token=token)

    def message(self, r):
        try:
            data = r.json()
        except ValueError:
            return None
        return data.get("message") if isinstance(data, dict) else None

    def login_message(self, route):
        for prefix, message in LOGIN_MESSAGES.items():
            if route["path"].startswith(prefix):
                return message
        return NO_TOKEN

    # Expectations -----------------------------------------------------------

    def assert_success(self, r, what):
        self.assertTrue(200 <= r.status < 300, "%s: expected success, got %r" % (what, r))

    def assert_refused(self, r, status, message, what):
        self.assertEqual((r.status, self.message(r)), (status, message), "%s: %r" % (what, r))

    def assert_past_gate(self, r, what):
        self.assertNotEqual(r.status, 401, "%s: %r" % (what, r))
        self.assertNotIn(self.message(r), (NO_TOKEN, DENIED, "Necessário login"), "%s: %r" % (what, r))

    def assert_invalid_tokens_refused(self, route, replies):
        status, message = NO_TOKEN_REPLIES.get(self.key(route), (401, self.login_message(route)))
        for name in INVALID_TOKENS:
            self.assert_refused(replies[name], status, message, "%s, %s" % (self.key(route), name))

    def database_digest(self):
        """One text that changes whenever any row of any table does."""
        cls = type(self)
        if getattr(cls, "_digest_sql", None) is None:
            tables = [t for (t,) in self.sql("SELECT table_name FROM information_schema.tables "
                                             "WHERE table_schema = 'public' AND table_type = 'BASE TABLE'")]
            parts = ["SELECT %s || md5(t::text) AS x FROM %s t" % (
                "'" + t.replace("'", "''") + "'", quote_ident(t)) for t in tables]
            cls._digest_sql = "SELECT md5(string_agg(x, ',' ORDER BY x)) FROM (%s) s" % " UNION ALL ".join(parts)
        return self.sql(cls._digest_sql)[0][0]

    def run_matrix(self, access, check, refused):
        """Calls every route of the class with every caller and hands the
        replies to check. The callers refused(route) names are sent first,
        and must leave every table as it was."""
        routes = self.routes(access)
        self.assertTrue(routes, "no %s route in the table" % access)
        for route in routes:
            key = self.key(route)
            with self.subTest(route=key):
                callers = self.callers()
                sent = {name: self.prepare(route) for name, _ in callers}
                before = self.database_digest()
                replies = {}
                for name, token in callers:
                    if name in refused(route):
                        replies[name] = self.send(route, sent[name], token)
                self.assertEqual(self.database_digest(), before,
                                 "%s: a refused call changed the database" % key)
                for name, token in callers:
                    if name not in replies:
                        replies[name] = self.send(route, sent[name], token)
                # The route table and the binary agree: the router knows every path.
                self.assertNotEqual(replies["admin"].body, b"404 page not found\n", key)
                check(route, replies)
                self.rows().keep_admin()

    # Tests ------------------------------------------------------------------

    def test_every_route_has_a_request_and_a_known_class(self):
        missing = [self.key(r) for r in self.routes() if self.key(r) not in REQUESTS]
        self.assertEqual(missing, [], "routes without a request in REQUESTS")
        self.assertEqual({r["access"] for r in self.routes()} - {"Public", "SignedIn", "Self", "Admin"}, set())
        # The administration area is for administrators only, whatever a new route's row says.
        self.assertEqual([self.key(r) for r in self.routes()
                          if r["path"].startswith("/admin/") and r["access"] != "Admin"], [])
        table = {self.key(r) for r in self.routes()}
        stale = [k for k in list(OWNER_CHECKED) + list(ACTS_FOR_SUBJECT) + list(NO_TOKEN_REPLIES)
                 if k not in table]
        self.assertEqual(stale, [], "exceptions naming routes the table no longer has")

    def test_public_routes_answer_every_caller_alike(self):
        def check(route, replies):
            for name, r in replies.items():
                self.assert_success(r, "%s, %s" % (self.key(route), name))
            statuses = {name: r.status for name, r in replies.items()}
            self.assertEqual(len(set(statuses.values())), 1, "%s: %s" % (self.key(route), statuses))
        self.run_matrix("Public", check, lambda route: ())

    def test_signed_in_routes_need_a_valid_token(self):
        def check(route, replies):
            key = self.key(route)
            self.assert_invalid_tokens_refused(route, replies)
            if key in OWNER_CHECKED:
                self.assert_refused(replies["another user"], 403, DENIED, key + ", another user")
                self.assert_success(replies["owner"], key + ", owner")
                self.assert_success(replies["admin"], key + ", admin")
            else:
                self.assert_success(replies["owner"], key + ", owner")
                for name in ("another user", "admin"):
                    self.assert_past_gate(replies[name], "%s, %s" % (key, name))
        self.run_matrix("SignedIn", check, lambda route: INVALID_TOKENS + (
            ("another user",) if self.key(route) in OWNER_CHECKED else ()))

    def test_self_routes_serve_the_named_user_and_admin_only(self):
        def check(route, replies):
            key = self.key(route)
            self.assert_invalid_tokens_refused(route, replies)
            if key in ACTS_FOR_SUBJECT:
                self.assert_success(replies["another user"], key + ", another user")
            else:
                self.assert_refused(replies["another user"], 403, DENIED, key + ", another user")
            self.assert_success(replies["owner"], key + ", owner")
            self.assert_success(replies["admin"], key + ", admin")
        self.run_matrix("Self", check, lambda route: INVALID_TOKENS + (
            () if self.key(route) in ACTS_FOR_SUBJECT else ("another user",)))

    def test_admin_routes_serve_admin_only(self):
        def check(route, replies):
            key = self.key(route)
            self.assert_invalid_tokens_refused(route, replies)
            for name in ("another user", "owner"):
                self.assert_refused(replies[name], 403, DENIED, "%s, %s" % (key, name))
            self.assert_success(replies["admin"], key + ", admin")
        self.run_matrix("Admin", check, lambda route: INVALID_TOKENS + ("another user", "owner"))

    def test_acting_for_the_token_subject_leaves_the_named_user_alone(self):
        # The Pix route serves another user as itself: the owner's wallet,
        # named in the body, must not change.
        f = self.rows()
        before = self.sql('SELECT "pixKey" FROM "Wallet" WHERE "userId" = %s', (f.owner,))
        r = self.request("POST", "/wallet/update-pix", {"userId": f.owner, "pixKey": fresh("chave-")},
                         token=self.token(f.other))
        self.assert_success(r, "Pix key set by another user")
        self.assertEqual(r.json()["userId"], f.other)
        self.assertEqual(before, self.sql('SELECT "pixKey" FROM "Wallet" WHERE "userId" = %s', (f.owner,)))

    def test_no_deposit_but_an_administrators_moves_money(self):
        f = self.rows()
        before = self.sql('SELECT coalesce(sum(balance), 0) FROM "Wallet"')
        for who in (f.owner, f.other):
            r = self.request("POST", "/wallet/deposit", {"userId": f.owner, "amount": 50.0}, token=self.token(who))
            self.assert_refused(r, 403, DENIED, "deposit by a user")
        self.assertEqual(before, self.sql('SELECT coalesce(sum(balance), 0) FROM "Wallet"'))


if __name__ == "__main__":
    unittest.main()
