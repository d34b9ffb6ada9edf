"""The bounded candidate statement of the match search returns exactly what
the unbounded formula returns: random rides around several pickup points
(ordinary places, next to a pole, on both sides of the 180th meridian), many
of them right at the 3000 m edge or at the corners and sides of the search box,
plus rides with odd stored coordinates."""

import math
import random
import re
import unittest
import uuid

from harness import ServiceTestCase
from matching_fixtures import EARTH_RADIUS, PI, RideRows, haversine

REACH = 3000.0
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


def box_edges(lat, lng):
    """The search box's edges around (lat, lng), as the service draws them."""
    delta = (REACH + MARGIN) / EARTH_RADIUS
    dlat = delta * 180 / PI
    lo, hi = lat - dlat, lat + dlat
    if lo <= -90 or hi >= 90:
        return lo, hi, None
    dlng = math.asin(math.sin(delta) / math.cos(lat * PI / 180)) * 180 / PI
    return lo, hi, dlng


def within(lat1, lng1, lat2, lng2):
    """The service's test; a distance the formula cannot give (sin of infinity) is out of reach."""
    try:
        return haversine(lat1, lng1, lat2, lng2) <= REACH
    except ValueError:
        return False


def around(rng, lat, lng):
    """One point near (lat, lng): within reach, at the edge, or on the box."""
    kind = rng.random()
    if kind < 0.35:
        return destination(lat, lng, rng.uniform(0, REACH * 1.3), rng.uniform(0, 2 * PI))
    if kind < 0.7:
        return destination(lat, lng, REACH + rng.uniform(-0.05, 0.05), rng.uniform(0, 2 * PI))
    lo, hi, dlng = box_edges(lat, lng)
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


# (pickup, drop-off) pairs.
QUERIES = [
    ((-23.5614, -46.6559), (-23.5670, -46.6920)),   # São Paulo
    ((0.0004, -0.0003), (-0.02, 0.03)),              # the equator and the prime meridian
    ((89.986, 40.0), (89.99, -140.0)),               # next to the North Pole
    ((-16.5, 179.995), (-16.51, -179.99)),           # across the 180th meridian
    ((64.1466, -21.9426), (64.13, -21.89)),          # high latitude
    ((-89.99, 10.0), (-89.985, 100.0)),              # next to the South Pole
]


class BoundedSearchEquivalenceTest(RideRows, ServiceTestCase):
    def test_bounded_search_returns_what_the_formula_accepts(self):
        rng = random.Random(20240611)
        driver = self.make_driver()
        rows = []
        for (plat, plng), (dlat, dlng) in QUERIES:
            for _ in range(400):
                o = around(rng, plat, plng)
                d = around(rng, dlat, dlng) if rng.random() < 0.85 else (dlat + 1, dlng)
                rows.append((o, d))
        sp_pickup, sp_dropoff = QUERIES[0]
        # Odd stored coordinates the formula may still accept: a longitude one
        # turn away, out-of-range latitudes, NaN and infinity.
        rows += [((sp_pickup[0], sp_pickup[1] + 360), sp_dropoff),
                 ((sp_pickup[0], sp_pickup[1] - 720), (sp_dropoff[0], sp_dropoff[1] + 360)),
                 ((180 - sp_pickup[0], sp_pickup[1] + 180), sp_dropoff),
                 ((float("nan"), sp_pickup[1]), sp_dropoff),
                 ((sp_pickup[0], float("inf")), sp_dropoff),
                 ((95.0, 0.0), sp_dropoff)]
        with self.db().cursor() as cur:
            cur.executemany(
                'INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName", '
                '"destLat", "destLng", status, "startTime", "availableSeats", price) '
                "VALUES (%s, %s, 'o', %s, %s, 'd', %s, %s, 'OPEN', now(), 1, 10)",
                [(str(uuid.uuid4()), driver, o[0], o[1], d[0], d[1]) for o, d in rows])
            cur.execute('ANALYZE "Ride"')
        stored = self.sql('SELECT id, "originLat", "originLng", "destLat", "destLng" FROM "Ride"')
        total = len(stored)

        queries = QUERIES + [((95.0, 0.0), (0.0, 0.0)), ((sp_pickup[0], sp_pickup[1] + 360), sp_dropoff)]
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
        # Bounded queries read only part of the table; the two queries without a box read all of it.
        for n in scanned[:len(QUERIES)]:
            self.assertLess(n, total / 2)
        self.assertEqual(scanned[len(QUERIES):], [total, total])

    def last_rows_scanned(self):
        self.service.wait_for_output(r"rows_scanned=", stream="stderr")
        with open(self.service.stderr_path) as f:
            counts = re.findall(r"rows_scanned=(\d+)", f.read())
        return int(counts[-1])


if __name__ == "__main__":
    unittest.main()
