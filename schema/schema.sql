-- Velmio database schema (PostgreSQL 15): the tables, enum types, defaults,
-- keys and references every statement of the service relies on, and nothing
-- more. Plain PostgreSQL: no extension, no index beyond the keys and
-- the single-row guard of "MatchingConfig".
--
-- The service never creates or migrates anything: load this file into an empty
-- database before starting it, then the indexes that make it fast, e.g.
--   psql -v ON_ERROR_STOP=1 -d velmio -f schema/schema.sql
--   psql -v ON_ERROR_STOP=1 -d velmio -f schema/accelerators.sql
-- The service runs, with the same replies, on a database made by other tools
-- from the same definitions, with or without schema/accelerators.sql.
--
-- Conventions: PascalCase quoted table and enum type names, camelCase quoted
-- columns, text primary keys holding service-generated UUIDs (except
-- "MatchingConfig"), timestamps as timestamptz (the service sets TimeZone=UTC
-- on its connections), every fractional number double precision. References
-- use the default NO ACTION rule: a referenced row cannot be deleted and
-- nothing cascades.

-- Enum types ----------------------------------------------------------------

-- Enum values beyond those the service names are kept: administrators and
-- clients may send them.
CREATE TYPE "UserRole" AS ENUM ('PASSENGER', 'DRIVER', 'PARTNER', 'ADMIN');
CREATE TYPE "RideStatus" AS ENUM ('OPEN', 'IN_PROGRESS', 'COMPLETED', 'CANCELLED');
-- Drivers answer a request with ACCEPTED or REJECTED.
CREATE TYPE "BookingStatus" AS ENUM ('REQUESTED', 'ACCEPTED', 'REJECTED', 'CANCELLED');
CREATE TYPE "VehicleType" AS ENUM ('SCOOTER', 'BIKE', 'MOTORCYCLE', 'CAR');
CREATE TYPE "TransactionMethod" AS ENUM ('PIX', 'CREDIT_CARD', 'DEBIT_CARD', 'CASH', 'WALLET');
CREATE TYPE "TransactionStatus" AS ENUM ('PENDING', 'COMPLETED', 'FAILED', 'REFUNDED');
CREATE TYPE "PartnerType" AS ENUM ('ENERGY_RECHARGE', 'PARKING', 'MAINTENANCE');
CREATE TYPE "ChargerStatus" AS ENUM ('AVAILABLE', 'OCCUPIED', 'OFFLINE', 'MAINTENANCE');

-- Users, vehicles, rides and bookings ---------------------------------------

CREATE TABLE "User" (
  id            text PRIMARY KEY,
  name          text,
  email         text NOT NULL,
  password      text NOT NULL,
  phone         text,
  role          "UserRole" NOT NULL,
  verified      boolean NOT NULL DEFAULT false,
  "cnhVerified" boolean NOT NULL DEFAULT false,
  suspended     boolean NOT NULL DEFAULT false,
  avatar        text,
  "createdAt"   timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "updatedAt"   timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  -- Registration checks before inserting; this closes the race between two
  -- simultaneous registrations and refuses duplicates from admin creation.
  CONSTRAINT "User_email_key" UNIQUE (email)
);

CREATE TABLE "Vehicle" (
  id           text PRIMARY KEY,
  "driverId"   text NOT NULL REFERENCES "User" (id),
  model        text NOT NULL,
  plate        text NOT NULL,
  type         "VehicleType" NOT NULL DEFAULT 'SCOOTER',
  capacity     integer NOT NULL DEFAULT 1,
  verified     boolean NOT NULL DEFAULT false,
  autonomy     double precision,
  "chargeCost" double precision,
  "updatedAt"  timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "Ride" (
  id               text PRIMARY KEY,
  "driverId"       text NOT NULL REFERENCES "User" (id),
  "vehicleId"      text REFERENCES "Vehicle" (id),
  "originName"     text NOT NULL,
  "originLat"      double precision NOT NULL,
  "originLng"      double precision NOT NULL,
  "destName"       text NOT NULL,
  "destLat"        double precision NOT NULL,
  "destLng"        double precision NOT NULL,
  status           "RideStatus" NOT NULL,
  "startTime"      timestamptz NOT NULL,
  "availableSeats" integer NOT NULL,
  price            double precision NOT NULL,
  "createdAt"      timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "updatedAt"      timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "Booking" (
  id            text PRIMARY KEY,
  "rideId"      text NOT NULL REFERENCES "Ride" (id),
  "passengerId" text NOT NULL REFERENCES "User" (id),
  "pickupName"  text NOT NULL,
  "pickupLat"   double precision NOT NULL,
  "pickupLng"   double precision NOT NULL,
  "dropoffName" text NOT NULL,
  "dropoffLat"  double precision NOT NULL,
  "dropoffLng"  double precision NOT NULL,
  "priceShare"  double precision NOT NULL,
  status        "BookingStatus" NOT NULL,
  "updatedAt"   timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Notifications, safety, chat and positions ---------------------------------

CREATE TABLE "Notification" (
  id          text PRIMARY KEY,
  "userId"    text NOT NULL REFERENCES "User" (id),
  title       text NOT NULL,
  message     text NOT NULL,
  read        boolean NOT NULL DEFAULT false,
  "createdAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "Language" (
  id          text PRIMARY KEY,
  code        text NOT NULL,
  name        text NOT NULL,
  "isActive"  boolean NOT NULL DEFAULT true,
  "isDefault" boolean NOT NULL DEFAULT false,
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "NotificationTemplate" (
  id           text PRIMARY KEY,
  key          text NOT NULL,
  title        text NOT NULL,
  body         text NOT NULL,
  "languageId" text NOT NULL REFERENCES "Language" (id),
  "createdAt"  timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "SafetyAlert" (
  id          text PRIMARY KEY,
  "userId"    text NOT NULL REFERENCES "User" (id),
  type        text NOT NULL,
  description text NOT NULL,
  lat         double precision,
  lng         double precision,
  resolved    boolean NOT NULL DEFAULT false,
  "createdAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "ChatMessage" (
  id          text PRIMARY KEY,
  "bookingId" text NOT NULL REFERENCES "Booking" (id),
  "senderId"  text NOT NULL REFERENCES "User" (id),
  text        text NOT NULL,
  "createdAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "UserPosition" (
  id          text PRIMARY KEY,
  "userId"    text NOT NULL REFERENCES "User" (id),
  lat         double precision NOT NULL,
  lng         double precision NOT NULL,
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT "UserPosition_userId_key" UNIQUE ("userId")
);

-- Ratings are written by another system; the service only reads stars.
CREATE TABLE "Rating" (
  id           text PRIMARY KEY,
  "receiverId" text NOT NULL REFERENCES "User" (id),
  "giverId"    text REFERENCES "User" (id),
  "rideId"     text REFERENCES "Ride" (id),
  stars        integer NOT NULL,
  comment      text,
  "createdAt"  timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Configuration --------------------------------------------------------------

CREATE TABLE "MatchingConfig" (
  id                   integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  "pickupWeight"       double precision NOT NULL,
  "dropoffWeight"      double precision NOT NULL,
  "deviationWeight"    double precision NOT NULL,
  "priceWeight"        double precision NOT NULL,
  "ratingWeight"       double precision NOT NULL,
  "flexibilityWeight"  double precision NOT NULL,
  "minMatchScore"      double precision NOT NULL,
  "maxDeviationMeters" double precision NOT NULL,
  "flexibilityMinutes" integer NOT NULL,
  "enableTimeMatching" boolean NOT NULL,
  "departureWindow"    integer NOT NULL,
  "updatedAt"          timestamptz DEFAULT CURRENT_TIMESTAMP
);
-- The table holds one row: a second insert fails. The service seeds the row
-- under a lock of its own and never relies on this index.
CREATE UNIQUE INDEX "MatchingConfig_single_row_idx" ON "MatchingConfig" ((true));

CREATE TABLE "SystemSetting" (
  id          text PRIMARY KEY,
  key         text NOT NULL,
  value       text NOT NULL,
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT "SystemSetting_key_key" UNIQUE (key)
);

-- Payments -------------------------------------------------------------------

CREATE TABLE "CommissionRule" (
  id          text PRIMARY KEY,
  name        text NOT NULL,
  percentage  double precision NOT NULL,
  "isActive"  boolean NOT NULL DEFAULT true,
  "createdAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "PaymentTxn" (
  id            text PRIMARY KEY,
  "payerId"     text NOT NULL REFERENCES "User" (id),
  "receiverId"  text NOT NULL REFERENCES "User" (id),
  amount        double precision NOT NULL,
  commission    double precision NOT NULL,
  "netAmount"   double precision NOT NULL,
  method        "TransactionMethod" NOT NULL,
  status        "TransactionStatus" NOT NULL,
  description   text NOT NULL DEFAULT '',
  -- Plain texts, '' when the transaction has no ride or booking: no reference.
  "rideId"      text NOT NULL DEFAULT '',
  "bookingId"   text NOT NULL DEFAULT '',
  "createdAt"   timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "updatedAt"   timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "Wallet" (
  id          text PRIMARY KEY,
  "userId"    text NOT NULL REFERENCES "User" (id),
  balance     double precision NOT NULL DEFAULT 0,
  "pixKey"    text,
  "pixName"   text,
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  -- One wallet per user even when two first requests race to create it.
  CONSTRAINT "Wallet_userId_key" UNIQUE ("userId")
);

-- Energy partners ---------------------------------------------------------------

CREATE TABLE "PartnerProfile" (
  id            text PRIMARY KEY,
  "userId"      text NOT NULL REFERENCES "User" (id),
  "companyName" text NOT NULL DEFAULT '',
  "tradeName"   text NOT NULL DEFAULT '',
  cnpj          text NOT NULL DEFAULT '',
  phone         text NOT NULL DEFAULT '',
  type          "PartnerType" NOT NULL,
  verified      boolean NOT NULL DEFAULT false,
  "updatedAt"   timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT "PartnerProfile_userId_key" UNIQUE ("userId")
);

CREATE TABLE "PartnerPoint" (
  id                 text PRIMARY KEY,
  "partnerProfileId" text NOT NULL REFERENCES "PartnerProfile" (id),
  name               text NOT NULL,
  latitude           double precision NOT NULL,
  longitude          double precision NOT NULL,
  address            text NOT NULL DEFAULT '',
  city               text NOT NULL DEFAULT '',
  state              text NOT NULL DEFAULT '',
  "openingHours"     jsonb
);

-- Chargers and their sessions are created by the charging network's systems.
CREATE TABLE "Charger" (
  id          text PRIMARY KEY,
  "pointId"   text NOT NULL REFERENCES "PartnerPoint" (id),
  status      "ChargerStatus" NOT NULL DEFAULT 'AVAILABLE',
  "powerKw"   double precision,
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "RechargeSession" (
  id             text PRIMARY KEY,
  "chargerId"    text NOT NULL REFERENCES "Charger" (id),
  "kwhDelivered" double precision,
  "totalCost"    double precision,
  "startedAt"    timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP,
  "endedAt"      timestamptz
);

-- Reference data -------------------------------------------------------------------

CREATE TABLE "EnergyPoint" (
  id          text PRIMARY KEY,
  name        text NOT NULL,
  description text,
  lat         double precision NOT NULL,
  lng         double precision NOT NULL,
  address     text,
  type        text,
  "isActive"  boolean NOT NULL DEFAULT true,
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "Country" (
  id          text PRIMARY KEY,
  name        text NOT NULL,
  code        text NOT NULL,
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "State" (
  id          text PRIMARY KEY,
  name        text NOT NULL,
  code        text NOT NULL,
  "countryId" text NOT NULL REFERENCES "Country" (id),
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE "City" (
  id          text PRIMARY KEY,
  name        text NOT NULL,
  "stateId"   text NOT NULL REFERENCES "State" (id),
  "updatedAt" timestamptz NOT NULL DEFAULT CURRENT_TIMESTAMP
);
