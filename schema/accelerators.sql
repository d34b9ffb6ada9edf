-- Indexes that make the service's statements fast. They change how fast a
-- statement runs, never whether it runs or what it returns: the service gives
-- the same replies on a database holding schema/schema.sql alone.
--
-- Plain PostgreSQL only (btree and the built-in GiST operator class for
-- points). Every statement is IF NOT EXISTS, so the file applies repeatably
-- to a new database or to an existing one made from the same tables:
--   psql -v ON_ERROR_STOP=1 -d velmio -f schema/accelerators.sql
-- On a busy production database, run each statement by hand with
-- CREATE INDEX CONCURRENTLY instead, which does not block writes.

-- Lookups by reference, state and creation time ------------------------------

CREATE INDEX IF NOT EXISTS "User_role_idx" ON "User" (role);
CREATE INDEX IF NOT EXISTS "User_verified_idx" ON "User" (verified);
CREATE INDEX IF NOT EXISTS "User_createdAt_idx" ON "User" ("createdAt");
-- Logins and registrations compare e-mails as lower(email). Not unique: rows
-- stored before may differ only in letter case.
CREATE INDEX IF NOT EXISTS "User_email_lower_idx" ON "User" (lower(email));
CREATE INDEX IF NOT EXISTS "Vehicle_driverId_idx" ON "Vehicle" ("driverId");
CREATE INDEX IF NOT EXISTS "Vehicle_verified_idx" ON "Vehicle" (verified);
CREATE INDEX IF NOT EXISTS "Ride_driverId_idx" ON "Ride" ("driverId");
CREATE INDEX IF NOT EXISTS "Ride_vehicleId_idx" ON "Ride" ("vehicleId");
CREATE INDEX IF NOT EXISTS "Ride_status_idx" ON "Ride" (status);
CREATE INDEX IF NOT EXISTS "Ride_createdAt_idx" ON "Ride" ("createdAt");
CREATE INDEX IF NOT EXISTS "Booking_rideId_idx" ON "Booking" ("rideId");
CREATE INDEX IF NOT EXISTS "Booking_passengerId_idx" ON "Booking" ("passengerId");
CREATE INDEX IF NOT EXISTS "Booking_status_idx" ON "Booking" (status);
CREATE INDEX IF NOT EXISTS "Notification_userId_createdAt_idx" ON "Notification" ("userId", "createdAt");
CREATE INDEX IF NOT EXISTS "Language_isActive_idx" ON "Language" ("isActive");
CREATE INDEX IF NOT EXISTS "NotificationTemplate_languageId_idx" ON "NotificationTemplate" ("languageId");
CREATE INDEX IF NOT EXISTS "NotificationTemplate_createdAt_idx" ON "NotificationTemplate" ("createdAt");
CREATE INDEX IF NOT EXISTS "SafetyAlert_userId_idx" ON "SafetyAlert" ("userId");
CREATE INDEX IF NOT EXISTS "ChatMessage_bookingId_createdAt_idx" ON "ChatMessage" ("bookingId", "createdAt");
CREATE INDEX IF NOT EXISTS "ChatMessage_senderId_idx" ON "ChatMessage" ("senderId");
CREATE INDEX IF NOT EXISTS "Rating_receiverId_idx" ON "Rating" ("receiverId");
CREATE INDEX IF NOT EXISTS "Rating_giverId_idx" ON "Rating" ("giverId");
CREATE INDEX IF NOT EXISTS "Rating_rideId_idx" ON "Rating" ("rideId");
CREATE INDEX IF NOT EXISTS "CommissionRule_isActive_idx" ON "CommissionRule" ("isActive");
CREATE INDEX IF NOT EXISTS "CommissionRule_createdAt_idx" ON "CommissionRule" ("createdAt");
CREATE INDEX IF NOT EXISTS "PaymentTxn_payerId_idx" ON "PaymentTxn" ("payerId");
CREATE INDEX IF NOT EXISTS "PaymentTxn_receiverId_idx" ON "PaymentTxn" ("receiverId");
CREATE INDEX IF NOT EXISTS "PaymentTxn_status_idx" ON "PaymentTxn" (status);
CREATE INDEX IF NOT EXISTS "PaymentTxn_createdAt_idx" ON "PaymentTxn" ("createdAt");
CREATE INDEX IF NOT EXISTS "PartnerProfile_cnpj_idx" ON "PartnerProfile" (cnpj);
CREATE INDEX IF NOT EXISTS "PartnerProfile_verified_idx" ON "PartnerProfile" (verified);
CREATE INDEX IF NOT EXISTS "PartnerPoint_partnerProfileId_idx" ON "PartnerPoint" ("partnerProfileId");
CREATE INDEX IF NOT EXISTS "Charger_pointId_idx" ON "Charger" ("pointId");
CREATE INDEX IF NOT EXISTS "Charger_status_idx" ON "Charger" (status);
CREATE INDEX IF NOT EXISTS "RechargeSession_chargerId_idx" ON "RechargeSession" ("chargerId");
CREATE INDEX IF NOT EXISTS "EnergyPoint_isActive_idx" ON "EnergyPoint" ("isActive");
CREATE INDEX IF NOT EXISTS "State_countryId_idx" ON "State" ("countryId");
CREATE INDEX IF NOT EXISTS "City_stateId_idx" ON "City" ("stateId");

-- Match search ---------------------------------------------------------------
-- The search reads the open rides whose origin and destination fall in a box
-- around the pickup and the drop-off, and the active energy points in a box
-- around the pickup; the exact distance test runs afterwards. Positions are
-- indexed as point(longitude, latitude) and queried with <@ box. Each route
-- index holds only rows with coordinates in the usual ranges; the rows with
-- any other coordinate (out of range, NaN, infinite, or NULL for an energy
-- point), which the distance formula may still accept, are found through the
-- small second index. The statements repeat each predicate word for word so
-- that the planner can use these partial indexes.

CREATE INDEX IF NOT EXISTS "Ride_open_route_points_idx" ON "Ride"
  USING gist (point("originLng", "originLat"), point("destLng", "destLat"))
  WHERE status = 'OPEN'::"RideStatus"
    AND "originLat" BETWEEN -90 AND 90 AND "originLng" BETWEEN -180 AND 180
    AND "destLat" BETWEEN -90 AND 90 AND "destLng" BETWEEN -180 AND 180;

CREATE INDEX IF NOT EXISTS "Ride_open_odd_coordinates_idx" ON "Ride" ("startTime")
  WHERE status = 'OPEN'::"RideStatus"
    AND NOT ("originLat" BETWEEN -90 AND 90 AND "originLng" BETWEEN -180 AND 180
             AND "destLat" BETWEEN -90 AND 90 AND "destLng" BETWEEN -180 AND 180);

CREATE INDEX IF NOT EXISTS "EnergyPoint_active_position_idx" ON "EnergyPoint"
  USING gist (point(lng, lat))
  WHERE "isActive" = true AND lat BETWEEN -90 AND 90 AND lng BETWEEN -180 AND 180;

CREATE INDEX IF NOT EXISTS "EnergyPoint_active_odd_position_idx" ON "EnergyPoint" (id)
  WHERE "isActive" = true AND (lat BETWEEN -90 AND 90 AND lng BETWEEN -180 AND 180) IS NOT TRUE;

-- The rights snapshot every process reads every few seconds: suspended users
-- and administrators, a handful among all users, found without a pass over
-- the table.
CREATE INDEX IF NOT EXISTS "User_suspended_idx" ON "User" (id) WHERE suspended;
CREATE INDEX IF NOT EXISTS "User_admin_idx" ON "User" (id) WHERE role = 'ADMIN';
