"""Shared helpers of the payments suites: the cents rule computed
independently of the service, and rows inserted directly."""

import math
import uuid


def round_cents(x):
    """x * 100 rounded to the nearest integer with halves away from zero,
    divided by 100, all in doubles (Python's round() takes halves to even)."""
    y = x * 100
    whole = math.floor(abs(y))
    if abs(y) - whole >= 0.5:
        whole += 1
    return math.copysign(whole, y) / 100


def split(amount):
    commission = round_cents(amount * 0.15)
    return commission, round_cents(amount - commission)


class PaymentRows:
    """Mixin for ServiceTestCase: wallets, transactions, rides and bookings."""

    def wallet_balance(self, user):
        rows = self.sql('SELECT balance FROM "Wallet" WHERE "userId" = %s', (user,))
        return rows[0][0] if rows else None

    def add_wallet(self, user, balance=0.0):
        self.sql('INSERT INTO "Wallet" (id, "userId", balance) VALUES (%s, %s, %s)',
                 (str(uuid.uuid4()), user, balance))

    def add_txn(self, payer, receiver, amount=10.0, created="now()", status="COMPLETED", **cols):
        tid = str(uuid.uuid4())
        row = {"id": tid, "payerId": payer, "receiverId": receiver, "amount": amount,
               "commission": 0, "netAmount": amount, "method": "PIX", "status": status}
        row.update(cols)
        names = ", ".join('"%s"' % k for k in row) + ', "createdAt"'
        self.sql('INSERT INTO "PaymentTxn" (%s) VALUES (%s, %s)'
                 % (names, ", ".join(["%s"] * len(row)), created), tuple(row.values()))
        return tid

    def add_ride(self, driver, price=10.0, status="COMPLETED", created="now()"):
        rid = str(uuid.uuid4())
        self.sql('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", '
                 '"destName", "destLat", "destLng", status, "startTime", "availableSeats", price, '
                 '"createdAt") VALUES (%s, %s, \'Origem\', -23.5, -46.6, \'Destino\', -23.6, -46.7, '
                 '%s::"RideStatus", now(), 1, %s, ' + created + ')',
                 (rid, driver, status, price))
        return rid

    def add_booking(self, ride, passenger, status="REQUESTED"):
        bid = str(uuid.uuid4())
        self.sql('INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", '
                 '"pickupLng", "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status) '
                 'VALUES (%s, %s, %s, \'A\', -23.5, -46.6, \'B\', -23.6, -46.7, 5, %s::"BookingStatus")',
                 (bid, ride, passenger, status))
        return bid


class WithoutUniqueWalletKey:
    """Mixin for ServiceTestCase, before it in the bases: the class runs on the
    tables alone, with no unique key on the wallet's user (the tables may lack
    it), so only the service keeps a user to one wallet."""

    bare = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with cls.db().cursor() as cur:
            cur.execute('ALTER TABLE "Wallet" DROP CONSTRAINT "Wallet_userId_key"')
