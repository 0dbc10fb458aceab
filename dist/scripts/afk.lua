-- afk: on a server with fewer than 2 free slots, a player who has not moved
-- or chatted for `minutes` is kicked, so that someone else can play.
--
-- [script.afk]
-- minutes = 5

local minutes = tonumber(server.setting("minutes")) or 5

local seen = {}  -- player -> {x, y, z, since}

local function active(p)
  seen[p] = {p.x, p.y, p.z, server.time()}
end

function on_join(p) active(p) end
function on_spawn(p) active(p) end
function on_chat(p) active(p) end
function on_leave(p) seen[p] = nil end

server.every(10, function()
  local players = server.players()
  local now = server.time()
  for _, p in ipairs(players) do
    local s = seen[p]
    if s == nil or s[1] ~= p.x or s[2] ~= p.y or s[3] ~= p.z then
      active(p)
    end
  end
  if server.max_players() - #players >= 2 then
    return
  end
  for _, p in ipairs(players) do
    if now - seen[p][4] >= minutes * 60 then
      p:kick("idle for " .. minutes .. " minutes on a full server")
      seen[p] = nil
    end
  end
end)
