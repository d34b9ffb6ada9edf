-- wrk script: a mix of routes, one after another on every connection:
-- GET /health, POST /auth/login, GET /matching, POST /positions/update and
-- POST /chat/send, from signed-in users in rotation.
--   wrk ... -s bench/drills/mix.lua URL -- USERS_FILE
-- USERS_FILE holds "userId token email bookingId" a line. done() prints the
-- replies per status ("STATUS 200=... 500=... errors=...").
local threads = {}

function setup(thread)
  thread:set("index", #threads + 1)
  table.insert(threads, thread)
end

local users = {}
local n = 0
statuses = {}

function init(args)
  local file = assert(io.open(args[1], "r"))
  for line in file:lines() do
    local id, token, email, booking = line:match("^(%S+)%s+(%S+)%s+(%S+)%s+(%S+)$")
    if id then users[#users + 1] = { id = id, auth = "Bearer " .. token, email = email, booking = booking } end
  end
  file:close()
  n = (index or 1) * 7
end

local json = { ["Content-Type"] = "application/json" }

function request()
  n = n + 1
  local u = users[n % #users + 1]
  local kind = n % 5
  local headers = { ["Authorization"] = u.auth, ["Content-Type"] = "application/json" }
  if kind == 0 then
    return wrk.format("GET", "/health", headers)
  elseif kind == 1 then
    return wrk.format("POST", "/auth/login", headers,
      '{"email":"' .. u.email .. '","password":"senha123"}')
  elseif kind == 2 then
    return wrk.format("GET", "/matching?pickupLat=-23.55&pickupLng=-46.63&dropoffLat=-23.6&dropoffLng=-46.7", headers)
  elseif kind == 3 then
    return wrk.format("POST", "/positions/update", headers,
      '{"userId":"' .. u.id .. '","lat":-23.55,"lng":-46.63}')
  end
  return wrk.format("POST", "/chat/send", headers,
    '{"bookingId":"' .. u.booking .. '","senderId":"' .. u.id .. '","text":"oi"}')
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, t in ipairs(threads) do
    local s = t:get("statuses")
    for k, v in pairs(s) do total[k] = (total[k] or 0) + v end
  end
  local parts = {}
  for k, v in pairs(total) do parts[#parts + 1] = k .. "=" .. v end
  table.sort(parts)
  local e = summary.errors
  io.write(string.format("STATUS %s errors=%d\n", table.concat(parts, " "),
    e.connect + e.read + e.write + e.timeout))
end
