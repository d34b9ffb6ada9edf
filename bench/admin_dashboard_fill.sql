-- Rows for the admin dashboard benchmark, :scale times the base size of
-- 2,000 rides, 500 vehicles and 300 cities (with 1,500 users, 4,000 bookings,
-- 27 states, 100 energy points per unit of scale; one country per unit).
-- psql -v scale=1 -f bench/admin_dashboard_fill.sql
\set drivers (500 * :scale)
\set passengers (1000 * :scale)
\set rides (2000 * :scale)
\set countries (:scale)
\set states (27 * :scale)
\set cities (300 * :scale)
\set points (100 * :scale)

INSERT INTO "User" (id, name, email, password, phone, role, verified)
SELECT 'd' || i, 'Motorista ' || i, 'd' || i || '@bench.local',
       '$2a$10$abcdefghijklmnopqrstuuLQ0mMkcHgV4bH5e0b1ZxkG5D1n0XqDy', '1190000' || i, 'DRIVER', i % 2 = 0
FROM generate_series(1, :drivers) i;
INSERT INTO "User" (id, name, email, password, role)
SELECT 'p' || i, 'Passageiro ' || i, 'p' || i || '@bench.local',
       '$2a$10$abcdefghijklmnopqrstuuLQ0mMkcHgV4bH5e0b1ZxkG5D1n0XqDy', 'PASSENGER'
FROM generate_series(1, :passengers) i;

INSERT INTO "Vehicle" (id, "driverId", model, plate, verified, autonomy, "chargeCost")
SELECT 'v' || i, 'd' || i, 'Patinete ' || (i % 7), 'ABC-' || lpad(i::text, 5, '0'), i % 3 = 0, 40 + i % 20, 4.5
FROM generate_series(1, :drivers) i;

INSERT INTO "Ride" (id, "driverId", "vehicleId", "originName", "originLat", "originLng", "destName",
                    "destLat", "destLng", status, "startTime", "availableSeats", price)
SELECT 'r' || i, 'd' || (1 + i % :drivers), 'v' || (1 + i % :drivers), 'Origem ' || i, -23.5 - i * 1e-5, -46.6,
       'Destino ' || i, -23.6, -46.7 + i * 1e-5,
       (ARRAY['OPEN', 'IN_PROGRESS', 'COMPLETED', 'CANCELLED'])[1 + i % 4]::"RideStatus",
       now() + i * interval '1 minute', 1 + i % 3, 8 + i % 10
FROM generate_series(1, :rides) i;

INSERT INTO "Booking" (id, "rideId", "passengerId", "pickupName", "pickupLat", "pickupLng", "dropoffName",
                       "dropoffLat", "dropoffLng", "priceShare", status)
SELECT 'b' || i || '-' || k, 'r' || i, 'p' || (1 + (i * 2 + k) % :passengers), 'Embarque', -23.5, -46.6,
       'Desembarque', -23.6, -46.7, 4.5,
       (ARRAY['REQUESTED', 'ACCEPTED', 'REJECTED'])[1 + (i + k) % 3]::"BookingStatus"
FROM generate_series(1, :rides) i, generate_series(1, 2) k;

INSERT INTO "Country" (id, name, code)
SELECT 'c' || i, 'País ' || i, 'P' || i FROM generate_series(1, :countries) i;
INSERT INTO "State" (id, name, code, "countryId")
SELECT 's' || i, 'Estado ' || i, 'E' || i, 'c' || (1 + i % :countries) FROM generate_series(1, :states) i;
INSERT INTO "City" (id, name, "stateId")
SELECT 't' || i, 'Cidade ' || i, 's' || (1 + i % :states) FROM generate_series(1, :cities) i;

INSERT INTO "EnergyPoint" (id, name, description, lat, lng, address, type, "isActive")
SELECT 'e' || i, 'Ponto ' || i, 'Recarga', -23.5, -46.6, 'Rua ' || i, 'PUBLIC', i % 5 <> 0
FROM generate_series(1, :points) i;
INSERT INTO "Language" (id, code, name, "isDefault") VALUES
  ('pt', 'pt-BR', 'Português', true), ('en', 'en', 'English', false), ('es', 'es', 'Español', false);
INSERT INTO "SystemSetting" (id, key, value) VALUES ('s-base', 'base_fare', '2.00'), ('s-mult', 'price_multiplier', '1.5');

ANALYZE;
