"""Shared helpers of the matching and vehicle suites: the service's distance
formula, points at exact distances, and rows inserted directly."""

import math
import uuid

EARTH_RADIUS = 6371000.0
PI = 3.141592653589793


def haversine(lat1, lng1, lat2, lng2):
    """The service's distance formula, operation for operation."""
    phi1 = lat1 * PI / 180
    phi2 = lat2 * PI / 180
    dphi = (lat2 - lat1) * PI / 180
    dlam = (lng2 - lng1) * PI / 180
    a = math.sin(dphi / 2) * math.sin(dphi / 2) + \
        math.cos(phi1) * math.cos(phi2) * math.sin(dlam / 2) * math.sin(dlam / 2)
    c = 2 * math.atan2(math.sqrt(a), math.sqrt(1 - a))
    return EARTH_RADIUS * c


def north_at(lat, lng, meters, inclusive=True):
    """The latitude north of (lat, lng) whose formula distance is the largest
    one at most `meters` (inclusive) or the smallest one above it."""
    x = lat + meters / EARTH_RADIUS * 180 / PI
    while haversine(lat, lng, x, lng) > meters:
        x = math.nextafter(x, -math.inf)
    while haversine(lat, lng, math.nextafter(x, math.inf), lng) <= meters:
        x = math.nextafter(x, math.inf)
    return x if inclusive else math.nextafter(x, math.inf)


class RideRows:
    """Mixin for ServiceTestCase: rides, vehicles, ratings and energy points."""

    def make_driver(self, name="Motorista", avatar=None):
        return self.make_user(role="DRIVER", name=name, avatar=avatar)

    def add_vehicle(self, driver, verified=True, model="Patinete X", plate="ABC-1234", **cols):
        vid = str(uuid.uuid4())
        row = {"id": vid, "driverId": driver, "model": model, "plate": plate, "verified": verified}
        row.update(cols)
        self.sql('INSERT INTO "Vehicle" (%s) VALUES (%s)' % (
            ", ".join('"%s"' % k for k in row), ", ".join(["%s"] * len(row))), tuple(row.values()))
        return vid

    def add_ride(self, driver, olat, olng, dlat, dlng, status="OPEN", start="now()", seats=1,
                 price=10.0, name=None):
        rid = str(uuid.uuid4())
        self.sql('INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", '
                 '"destName", "destLat", "destLng", status, "startTime", "availableSeats", price) '
                 'VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s::"RideStatus", ' + start + ', %s, %s)',
                 (rid, driver, name or "Origem", olat, olng, "Destino", dlat, dlng, status, seats, price))
        return rid

    def add_rating(self, receiver, stars):
        self.sql('INSERT INTO "Rating" (id, "receiverId", stars) VALUES (%s, %s, %s)',
                 (str(uuid.uuid4()), receiver, stars))

    def add_energy_point(self, lat, lng, name="Ponto", active=True):
        pid = str(uuid.uuid4())
        self.sql('INSERT INTO "EnergyPoint" (id, name, lat, lng, address, type, "isActive") '
                 'VALUES (%s, %s, %s, %s, %s, %s, %s)',
                 (pid, name, lat, lng, "Rua A", "Recarga VelmioRede", active))
        return pid

    def search(self, plat, plng, dlat, dlng):
        r = self.request("GET", "/matching?pickupLat=%r&pickupLng=%r&dropoffLat=%r&dropoffLng=%r"
                         % (plat, plng, dlat, dlng))
        self.assertEqual(r.status, 200, r.text)
        return r.json()
