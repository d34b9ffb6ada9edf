-- pgbench script: the position upsert of POST /positions/update, alone, for
-- one of the benchmark's users ("bench-1" .. "bench-:users").
\set n random(1, :users)
\set step random(0, 999)
INSERT INTO "UserPosition" (id, "userId", lat, lng) VALUES (gen_random_uuid()::text, 'bench-' || :n, -23.55 + :step / 100000.0, -46.63 - :step / 100000.0) ON CONFLICT ("userId") DO UPDATE SET lat = EXCLUDED.lat, lng = EXCLUDED.lng, "updatedAt" = CURRENT_TIMESTAMP RETURNING *;
