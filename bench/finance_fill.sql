-- Rides for the finance report benchmark: :n completed rides created over the
-- last 3 years with prices in whole cents, a tenth as many open and cancelled
-- rides, and :n / 100 booking requests. psql -v n=... -f bench/finance_fill.sql
INSERT INTO "User" (id, name, email, password, role)
SELECT 'bench-driver-' || g, 'Motorista ' || g, 'driver' || g || '@bench.local', 'x', 'DRIVER'
FROM generate_series(1, 1000) AS g;

INSERT INTO "Ride" (id, "driverId", "originName", "originLat", "originLng", "destName", "destLat",
                    "destLng", status, "startTime", "availableSeats", price, "createdAt")
SELECT 'bench-ride-' || g, 'bench-driver-' || (1 + g % 1000), 'Origem', -23.96, -46.33, 'Destino',
       -23.98, -46.30,
       CASE WHEN g <= :n THEN 'COMPLETED' WHEN g % 2 = 0 THEN 'OPEN' ELSE 'CANCELLED' END::"RideStatus",
       now(), 1, round((5 + random() * 95)::numeric, 2)::float8,
       now() - random() * interval '1095 days'
FROM generate_series(1, :n + :n / 10) AS g;

INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng",
                       "dropoffName", "dropoffLat", "dropoffLng", "priceShare", status)
SELECT 'bench-booking-' || g, 'bench-ride-' || (:n + 1 + g % greatest(:n / 10, 1)), 'bench-driver-1',
       'A', -23.96, -46.33, 'B', -23.98, -46.30, 5, 'REQUESTED'
FROM generate_series(1, :n / 100) AS g;

VACUUM ANALYZE;
