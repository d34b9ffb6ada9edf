-- Partners for the dashboard benchmark: partner 0 (user u0, profile pr0) is
-- the one measured; :others more partners of the same shape fill the tables
-- around it. Each partner has :points points of :chargers chargers of
-- :sessions recharge sessions.
INSERT INTO "User" (id, email, password, role, name)
  SELECT 'u' || g, 'u' || g || '@bench.local', 'x', 'PARTNER', 'Parceiro ' || g
  FROM generate_series(0, :others) g;
INSERT INTO "PartnerProfile" (id, "userId", "companyName", "tradeName", cnpj, type, verified)
  SELECT 'pr' || g, 'u' || g, 'Empresa ' || g, 'Posto ' || g, 'cnpj-' || g, 'ENERGY_RECHARGE', g % 2 = 0
  FROM generate_series(0, :others) g;
INSERT INTO "PartnerPoint" (id, "partnerProfileId", name, latitude, longitude, address, city, state, "openingHours")
  SELECT 'pr' || g || '-p' || p, 'pr' || g, 'Ponto ' || p, -23.5 + p * 0.001, -46.6 - p * 0.001,
         'Rua ' || p, 'Santos', 'SP', '{"Segunda-Sexta": "08:00 - 18:00"}'
  FROM generate_series(0, :others) g, generate_series(1, :points) p;
INSERT INTO "Charger" (id, "pointId", status, "powerKw")
  SELECT 'pr' || g || '-p' || p || '-c' || c, 'pr' || g || '-p' || p,
         (ARRAY['AVAILABLE', 'OCCUPIED', 'OFFLINE', 'MAINTENANCE'])[1 + c % 4]::"ChargerStatus", 22
  FROM generate_series(0, :others) g, generate_series(1, :points) p, generate_series(1, :chargers) c;
INSERT INTO "RechargeSession" (id, "chargerId", "kwhDelivered", "totalCost", "startedAt", "endedAt")
  SELECT 'pr' || g || '-p' || p || '-c' || c || '-s' || s, 'pr' || g || '-p' || p || '-c' || c,
         round((random() * 40)::numeric, 3)::float8, round((random() * 90)::numeric, 2)::float8,
         now() - s * interval '1 day', now() - s * interval '1 day' + interval '40 minutes'
  FROM generate_series(0, :others) g, generate_series(1, :points) p, generate_series(1, :chargers) c,
       generate_series(1, :sessions) s;
ANALYZE;
