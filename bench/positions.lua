-- wrk script: POST /positions/update from many signed-in users in rotation.
--   wrk ... -s bench/positions.lua URL -- USERS_FILE [DELAY_MS]
-- USERS_FILE holds one "userId token" pair a line. Each thread starts at its
-- own offset in the list; with DELAY_MS each connection waits that long
-- between a reply and its next request (a fixed pace per connection).
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("index", threads)
end

local users = {}
local next_user = 0

function init(args)
  local file = assert(io.open(args[1], "r"))
  for line in file:lines() do
    local id, token = line:match("^(%S+)%s+(%S+)$")
    if id then users[#users + 1] = { id = id, auth = "Bearer " .. token } end
  end
  file:close()
  assert(#users > 0, "no users in " .. args[1])
  next_user = ((index or 1) - 1) * 997 % #users
  local pause = tonumber(args[2] or "0")
  if pause > 0 then
    delay = function() return pause end
  end
end

function request()
  next_user = next_user % #users + 1
  local user = users[next_user]
  local step = (next_user * 7919) % 1000
  local body = string.format('{"userId":"%s","lat":%.6f,"lng":%.6f}', user.id,
    -23.55 + step / 100000, -46.63 - step / 100000)
  return wrk.format("POST", "/positions/update",
    { ["Content-Type"] = "application/json", ["Authorization"] = user.auth }, body)
end
