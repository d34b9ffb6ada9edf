-- Fills a database (created from schema/schema.sql) with :n open rides for the
-- match-search benchmark: rides spread around Brazil's big cities plus a
-- cluster of :cluster rides near the benchmark's query points in Santos, away
-- from the spread of the big cities, so the number of matches stays the
-- cluster's whatever :n is.
-- Every ride starts within the last 10 days, so all of them are candidates
-- by time. :points active energy points (default 50,000) are spread over the
-- same cities, plus 20 along the query's pickup. Drivers: one per 20 rides, half with a verified vehicle; ratings
-- for every driver. Deterministic (setseed).
--   psql -v n=10000 -v cluster=200 [-v points=50000] -f bench/matching_fill.sql
\set ON_ERROR_STOP on
\if :{?points}
\else
  \set points 50000
\endif
SELECT setseed(0.42);

TRUNCATE "Rating", "Booking", "Ride", "Vehicle", "EnergyPoint" CASCADE;
DELETE FROM "User" WHERE email LIKE 'bench-%';

CREATE TEMP TABLE city (i int, lat float8, lng float8, weight float8);
INSERT INTO city VALUES
  (0, -23.5505, -46.6333, 12), (1, -22.9068, -43.1729, 7), (2, -19.9167, -43.9345, 3),
  (3, -15.7939, -47.8828, 3), (4, -12.9714, -38.5014, 3), (5, -3.7319, -38.5267, 3),
  (6, -8.0476, -34.8770, 2), (7, -30.0346, -51.2177, 2), (8, -25.4284, -49.2733, 2),
  (9, -3.1190, -60.0217, 2), (10, -1.4558, -48.4902, 1.5), (11, -16.6869, -49.2648, 1.5),
  (12, -22.9099, -47.0626, 1.5), (13, -2.5307, -44.3068, 1), (14, -9.6658, -35.7353, 1),
  (15, -5.7945, -35.2110, 1), (16, -20.3155, -40.3128, 1), (17, -27.5954, -48.5480, 1);
CREATE TEMP TABLE city_cdf AS
  SELECT i, lat, lng,
         sum(weight) OVER (ORDER BY i) / sum(weight) OVER () AS hi
  FROM city;

INSERT INTO "User" (id, name, email, password, role)
SELECT 'bench-driver-' || g, 'Motorista ' || g, 'bench-' || g || '@velmio.test', 'x', 'DRIVER'
FROM generate_series(0, greatest(:n / 20, 10)) g;

INSERT INTO "Vehicle" (id, "driverId", model, plate, verified, autonomy, "chargeCost")
SELECT 'bench-vehicle-' || g, 'bench-driver-' || g, 'Scooter ' || g, 'BEN-' || g, g % 2 = 0, 50, 5
FROM generate_series(0, greatest(:n / 20, 10)) g;

INSERT INTO "Rating" (id, "receiverId", stars)
SELECT 'bench-rating-' || g, 'bench-driver-' || (g % (greatest(:n / 20, 10) + 1)), 3 + g % 3
FROM generate_series(0, greatest(:n / 20, 10) * 3) g;

-- Spread rides: a city by weight, origin and destination about 8 km (sd) around it.
INSERT INTO "Ride" (id, "driverId", "vehicleId", "originName", "originLat", "originLng", "destName",
                    "destLat", "destLng", status, "startTime", "availableSeats", price)
SELECT 'bench-ride-' || g, 'bench-driver-' || d, 'bench-vehicle-' || d, 'Origem ' || g,
       c.lat + 0.072 * z1, c.lng + 0.072 * z2, 'Destino ' || g, c.lat + 0.072 * z3, c.lng + 0.072 * z4,
       'OPEN', now() - random() * interval '10 days', 1, 5 + round((random() * 20)::numeric, 2)
FROM (
  SELECT g, g % (greatest(:n / 20, 10) + 1) AS d, random() AS pick,
         sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS z1,
         sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS z2,
         sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS z3,
         sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS z4
  FROM generate_series(1, :n - :cluster) g
) s
JOIN LATERAL (SELECT lat, lng FROM city_cdf WHERE hi >= s.pick ORDER BY hi LIMIT 1) c ON true;

-- The cluster: origins within about 2 km of the query pickup (Gonzaga),
-- destinations within about 2 km of the query drop-off (Ponta da Praia); the
-- query points of bench/matching_run.sh.
INSERT INTO "Ride" (id, "driverId", "vehicleId", "originName", "originLat", "originLng", "destName",
                    "destLat", "destLng", status, "startTime", "availableSeats", price)
SELECT 'bench-cluster-' || g, 'bench-driver-' || (g % 10), 'bench-vehicle-' || (g % 10), 'Gonzaga ' || g,
       -23.9680 + (random() - 0.5) * 0.036, -46.3330 + (random() - 0.5) * 0.036, 'Ponta da Praia ' || g,
       -23.9850 + (random() - 0.5) * 0.036, -46.3000 + (random() - 0.5) * 0.036,
       'OPEN', now() - random() * interval '10 days', 1, 12.5
FROM generate_series(1, :cluster) g;

INSERT INTO "EnergyPoint" (id, name, description, lat, lng, address, type, "isActive")
SELECT 'bench-point-' || g, 'Ponto ' || g, '', -23.9680 + (g - 10) * 0.004, -46.3330, 'Rua ' || g,
       'Recarga VelmioRede', true
FROM generate_series(1, 20) g;

-- Spread points: a city by weight, about 8 km (sd) around it; one in ten inactive.
INSERT INTO "EnergyPoint" (id, name, description, lat, lng, address, type, "isActive")
SELECT 'bench-spread-point-' || g, 'Ponto ' || g, '', c.lat + 0.072 * z1, c.lng + 0.072 * z2, 'Rua ' || g,
       'Recarga VelmioRede', g % 10 <> 0
FROM (
  SELECT g, random() AS pick,
         sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS z1,
         sqrt(-2 * ln(1 - random())) * cos(2 * pi() * random()) AS z2
  FROM generate_series(1, :points * 10 / 9) g
) s
JOIN LATERAL (SELECT lat, lng FROM city_cdf WHERE hi >= s.pick ORDER BY hi LIMIT 1) c ON true;

VACUUM ANALYZE "User";
VACUUM ANALYZE "Vehicle";
VACUUM ANALYZE "Rating";
VACUUM ANALYZE "Ride";
VACUUM ANALYZE "EnergyPoint";
SELECT count(*) AS open_rides FROM "Ride" WHERE status = 'OPEN';
SELECT count(*) AS active_energy_points FROM "EnergyPoint" WHERE "isActive";
