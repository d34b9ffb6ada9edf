"""The bounded statements of the match search return exactly what the
unbounded formula gives: random rides and energy points around several pickup
points (ordinary places, next to a pole, on both sides of the 180th meridian,
and the same places written with coordinates outside the usual ranges),
many of them right at the 3000 m (rides) or 1200 m (meeting points) edge or at
the corners and sides of the search box, plus rows with odd stored
coordinates. Each suite runs twice: with our indexes and on the tables alone."""

import math
import random
import re
import time
import unittest
import uuid

from harness import ServiceTestCase
from matching_fixtures import EARTH_RADIUS, PI, RideRows, haversine

REACH = 3000.0
MEETING_REACH = 1200.0
MARGIN = 1.0


def destination(lat, lng, meters, bearing):
    """The point `meters` from (lat, lng) along `bearing` (radians), longitude in [-180, 180]."""
    phi1, lam1, d = math.radians(lat), math.radians(lng), meters / EARTH_RADIUS
    phi2 = math.asin(math.sin(phi1) * math.cos(d) + math.cos(phi1) * math.sin(d) * math.cos(bearing))
    lam2 = lam1 + math.atan2(math.sin(bearing) * math.sin(d) * math.cos(phi1),
                             math.cos(d) - math.sin(phi1) * math.sin(phi2))
    lng2 = math.degrees(lam2)
    lng2 = (lng2 + 180.0) % 360.0 - 180.0
    return math.degrees(phi2), lng2


def box_edges(lat, lng, reach=REACH):
    """The search box's edges around (lat, lng), as the service draws them."""
    delta = (reach + MARGIN) / EARTH_RADIUS
    dlat = delta * 180 / PI
    lo, hi = lat - dlat, lat + dlat
    if lo <= -90 or hi >= 90:
        return lo, hi, None
    dlng = math.asin(math.sin(delta) / math.cos(lat * PI / 180)) * 180 / PI
    return lo, hi, dlng


def distance(lat1, lng1, lat2, lng2):
    """The service's distance; NaN where the formula cannot give one (sin of infinity)."""
    try:
        return haversine(lat1, lng1, lat2, lng2)
    except ValueError:
        return math.nan


def within(lat1, lng1, lat2, lng2):
    return distance(lat1, lng1, lat2, lng2) <= REACH


def around(rng, lat, lng, reach=REACH):
    """One point near (lat, lng): within reach, at the edge, or on the box."""
    kind = rng.random()
    if kind < 0.35:
        return destination(lat, lng, rng.uniform(0, reach * 1.3), rng.uniform(0, 2 * PI))
    if kind < 0.7:
        return destination(lat, lng, reach + rng.uniform(-0.05, 0.05), rng.uniform(0, 2 * PI))
    lo, hi, dlng = box_edges(lat, lng, reach)
    eps = rng.choice([-1e-9, 0.0, 1e-9])
    side = rng.random()
    if dlng is None:  # near a pole: latitude edges only
        return (lo if side < 0.5 else hi) - eps, rng.uniform(-180, 180)
    if side < 0.25:    # a corner
        return rng.choice([lo, hi]) + eps, lng + rng.choice([-dlng, dlng]) + eps
    if side < 0.5:     # the middle of a latitude side
        return rng.choice([lo, hi]) + eps, lng
    plng = lng + rng.choice([-dlng, dlng]) + eps  # the middle of a longitude side
    return lat, (plng + 180.0) % 360.0 - 180.0


def rounded(meters):
    """Nearest integer, halves away from zero (meters >= 0)."""
    whole = int(meters)
    return whole + (meters - whole >= 0.5)


def as_read(stored):
    """An energy point's coordinate as the search reads it from the row: NaN
    and the infinities come as texts that are no decimal number, so 0."""
    return stored if math.isfinite(stored) else 0.0


# Odd stored positions the formula may still put near (lat, lng): a longitude
# one or two turns away, a latitude past the pole, NaN and infinity.
def odd_copies(lat, lng):
    return [(lat, lng + 360), (lat, lng - 720), (180 - lat, lng + 180),
            (math.nan, lng), (lat, math.inf), (95.0, 0.0)]


# (pickup, drop-off) pairs.
QUERIES = [
    ((-23.5614, -46.6559), (-23.5670, -46.6920)),   # São Paulo
    ((0.0004, -0.0003), (-0.02, 0.03)),              # the equator and the prime meridian
    ((89.986, 40.0), (89.99, -140.0)),               # next to the North Pole
    ((-16.5, 179.995), (-16.51, -179.99)),           # across the 180th meridian
    ((64.1466, -21.9426), (64.13, -21.89)),          # high latitude
    ((-89.99, 10.0), (-89.985, 100.0)),              # next to the South Pole
]

# Coordinates outside the usual ranges, which the formula measures from the
# place they stand for: a latitude past a pole is mirrored across it, half a
# turn of longitude away, and a longitude repeats every turn. Most stand for
# places of QUERIES, so that the rides around those (many at the reach's
# edge) are what they match. The last two are large enough for the formula's
# rounding to matter: the box grows with it, and at the end covers everything.
SP_PICKUP, SP_DROPOFF = QUERIES[0]
OUT_OF_RANGE = [
    ((95.0, 0.0), (0.0, 0.0)),
    ((SP_PICKUP[0], SP_PICKUP[1] + 360), SP_DROPOFF),
    ((-180 - SP_PICKUP[0], SP_PICKUP[1] + 180), SP_DROPOFF),
    ((90.014, 220.0), (90.01, -320.0)),              # next to the North Pole, both past it
    ((-16.5, -180.005), (-16.51, 180.01)),           # across the 180th meridian, both wrapped
    ((-90.01, 190.0), (-90.015, -80.0)),             # next to the South Pole, both past it
    ((SP_PICKUP[0] + 360 * 2 ** 20, SP_PICKUP[1] - 360 * 4096), SP_DROPOFF),
    ((SP_PICKUP[0] + 360 * 2 ** 21, SP_PICKUP[1] + 360 * 2 ** 21), SP_DROPOFF),
]

# Coordinates so large that the formula's rounding, not the place, decides
# what it accepts: such a search matches nothing and reads no ride.
BEYOND_MEASURE = [
    ((10000000000000.0, 1.0), (50000000000000.0, 50000000000000.0)),
    ((9000000000000000.0, 9000000000000000.0), (0.0, -9000000000000000.0)),
    (SP_PICKUP, (0.0, 9.9e15)),
]


# With our indexes, the planner is kept from reading whole tables even where
# they are small, so that the index paths are the ones compared.
INDEXES_ONLY = {"enable_seqscan": "off"}


class BoundedSearchEquivalenceTest(RideRows, ServiceTestCase):
    database_settings = INDEXES_ONLY

    def test_bounded_search_returns_what_the_formula_accepts(self):
        rng = random.Random(20240611)
        driver = self.make_driver()
        rows = []
        for (plat, plng), (dlat, dlng) in QUERIES:
            for _ in range(400):
                o = around(rng, plat, plng)
                d = around(rng, dlat, dlng) if rng.random() < 0.85 else (dlat + 1, dlng)
                rows.append((o, d))
        rows += [(o, SP_DROPOFF) for o in odd_copies(*SP_PICKUP)]
        rows.append(((SP_PICKUP[0], SP_PICKUP[1] - 720), (SP_DROPOFF[0], SP_DROPOFF[1] + 360)))
        with self.db().cursor() as cur:
            cur.executemany(
                'INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName", '
                '"destLat", "destLng", status, "startTime", "availableSeats", price) '
                "VALUES (%s, %s, 'o', %s, %s, 'd', %s, %s, 'OPEN', now(), 1, 10)",
                [(str(uuid.uuid4()), driver, o[0], o[1], d[0], d[1]) for o, d in rows])
            cur.execute('ANALYZE "Ride"')
        stored = self.sql('SELECT id, "originLat", "originLng", "destLat", "destLng" FROM "Ride"')
        total = len(stored)

        queries = QUERIES + OUT_OF_RANGE
        scanned = []
        matched_total = 0
        for (plat, plng), (dlat, dlng) in queries:
            want = sorted(rid for rid, olat, olng, elat, elng in stored
                          if within(plat, plng, olat, olng) and within(dlat, dlng, elat, elng))
            got = sorted(m["rideId"] for m in self.search(plat, plng, dlat, dlng))
            self.assertEqual(got, want, "pickup %r drop-off %r" % ((plat, plng), (dlat, dlng)))
            matched_total += len(want)
            scanned.append(self.last_rows_scanned())
        # The odd rides matched through the second index, and the edges were really exercised.
        self.assertGreater(matched_total, 400)
        # Every query reads only part of the table.
        for query, n in zip(queries, scanned):
            self.assertLess(n, total / 2, query)
        # Between two ordinary searches, those beyond measure log no read.
        self.search(*SP_PICKUP, *SP_DROPOFF)
        before = self.settled_count("rows_scanned=")
        for (plat, plng), (dlat, dlng) in BEYOND_MEASURE:
            self.assertEqual(self.search(plat, plng, dlat, dlng), [])
        r = self.request("GET", "/matching?pickupLat=1e300&pickupLng=-46.6&dropoffLat=-23.5&dropoffLng=-46.6")
        self.assertEqual(r.json(), [])
        self.search(*SP_PICKUP, *SP_DROPOFF)
        self.assertEqual(self.settled_count("rows_scanned="), before + 1)

    def settled_count(self, text):
        """How often text is in the log once the count has not changed for
        0.3 s (log lines go out at the end of a loop turn)."""
        last, since = -1, time.monotonic()
        end = since + 10
        while time.monotonic() < end:
            with open(self.service.stderr_path) as f:
                n = f.read().count(text)
            if n != last:
                last, since = n, time.monotonic()
            elif time.monotonic() - since > 0.3:
                break
            time.sleep(0.05)
        return last

    def last_rows_scanned(self):
        self.service.wait_for_output(r"rows_scanned=", stream="stderr")
        with open(self.service.stderr_path) as f:
            counts = re.findall(r"rows_scanned=(\d+)", f.read())
        return int(counts[-1])


class MeetingPointEquivalenceTest(RideRows, ServiceTestCase):
    database_settings = INDEXES_ONLY

    def test_suggested_point_is_the_one_the_rule_picks_from_every_active_point(self):
        rng = random.Random(20261215)
        driver = self.make_driver()
        points = []  # (lat, lng, active)
        pickups = []  # (pickup, drop-off)
        for (plat, plng), (dlat, dlng) in QUERIES:
            # One ride per place; pickups 400 to 2500 m from its origin match
            # it far enough away to get a meeting point.
            self.add_ride(driver, plat, plng, dlat, dlng)
            for _ in range(8):
                pickup = destination(plat, plng, rng.uniform(400, 2500), rng.uniform(0, 2 * PI))
                pickups.append((pickup, (dlat, dlng)))
                for _ in range(12):
                    points.append(around(rng, *pickup, reach=MEETING_REACH) + (rng.random() < 0.9,))
        # Ties: the same position twice, and a position at the same distance
        # as a nearer point's odd copy (a longitude one turn away), stored
        # before and after it; odd positions the formula cannot place.
        for (lat, lng), _ in pickups[::3]:
            near = destination(lat, lng, rng.uniform(300, 1100), rng.uniform(0, 2 * PI))
            copies = [near, near, (near[0], near[1] + 360)]
            rng.shuffle(copies)
            points += [c + (True,) for c in copies]
            points += [c + (True,) for c in odd_copies(lat, lng)[3:]]
        # A pickup with a longitude one turn away, and one mirrored past the
        # pole, stand for the same place.
        (sp_lat, sp_lng), sp_drop = pickups[0]
        pickups.append(((sp_lat, sp_lng + 360), sp_drop))
        pickups.append(((-180 - sp_lat, sp_lng + 180), sp_drop))

        with self.db().cursor() as cur:
            cur.executemany(
                'INSERT INTO "EnergyPoint" (id, name, lat, lng, address, type, "isActive") '
                "VALUES (%s, 'p', %s, %s, 'Rua', 'Recarga', %s)",
                [(str(uuid.uuid4()), lat, lng, active) for lat, lng, active in points])
            # Rewritten rows move to the end of the table: table order is not insertion order.
            cur.execute('UPDATE "EnergyPoint" SET name = \'q\' WHERE random() < 0.3')
            cur.execute('ANALYZE "EnergyPoint"')
        active = self.sql('SELECT id, lat, lng FROM "EnergyPoint" WHERE "isActive" ORDER BY ctid')

        suggested = 0
        for (plat, plng), (dlat, dlng) in pickups:
            best = None
            for pid, lat, lng in active:
                d = distance(plat, plng, as_read(lat), as_read(lng))
                if not math.isnan(d) and (best is None or d < best[1]):
                    best = (pid, d)
            want = (best[0], rounded(best[1])) if best and best[1] <= MEETING_REACH else None
            got = self.search(plat, plng, dlat, dlng)
            self.assertTrue(got and all(m["pickupDistanceMeters"] >= 300 for m in got), (plat, plng))
            mp = got[0]["suggestedMeetingPoint"]
            self.assertEqual(mp and (mp["id"], mp["distanceMeters"]), want, "pickup %r" % ((plat, plng),))
            suggested += want is not None
        self.assertGreater(suggested, len(pickups) // 2)


# The same suites on the tables alone.
class BoundedSearchOnTablesAloneTest(BoundedSearchEquivalenceTest):
    bare = True
    database_settings = {}


class MeetingPointOnTablesAloneTest(MeetingPointEquivalenceTest):
    bare = True
    database_settings = {}


if __name__ == "__main__":
    unittest.main()
