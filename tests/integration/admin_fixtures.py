"""Rows the administration suites insert directly: bookings, geography, and
rows whose references point nowhere (inserted with the foreign-key checks off)."""

import uuid

from matching_fixtures import RideRows


def insert_row(case, table, **cols):
    """Inserts one row into table (id generated unless given); returns its id."""
    cols.setdefault("id", str(uuid.uuid4()))
    names = ", ".join('"%s"' % k for k in cols)
    marks = ", ".join(["%s"] * len(cols))
    case.sql('INSERT INTO "%s" (%s) VALUES (%s)' % (table, names, marks), tuple(cols.values()))
    return cols["id"]


class AdminRows(RideRows):
    """Mixin for ServiceTestCase."""

    def add_booking(self, ride, passenger, status="REQUESTED"):
        return insert_row(self, "Booking", rideId=ride, passengerId=passenger, pickupName="P",
                          pickupLat=-23.5, pickupLng=-46.6, dropoffName="D", dropoffLat=-23.6,
                          dropoffLng=-46.7, priceShare=5.0, status=status)

    def add_country(self, name="Brasil", code="BR"):
        return insert_row(self, "Country", name=name, code=code)

    def add_state(self, country, name="São Paulo", code="SP"):
        return insert_row(self, "State", name=name, code=code, countryId=country)

    def add_city(self, state, name="Campinas"):
        return insert_row(self, "City", name=name, stateId=state)

    def without_references(self, statement, params=()):
        """Runs statement with foreign-key checks off, to leave a dangling reference."""
        self.sql("SET session_replication_role = replica; " + statement
                 + "; SET session_replication_role = origin", params)

    def post(self, path, body, token=None):
        return self.request("POST", path, body, token=token or self.admin_token())

    def get(self, path, token=None):
        return self.request("GET", path, token=token or self.admin_token())
