-- suspects: tells the admins on the server when fair play flags a player,
-- once per player and rule within `quiet` seconds, so that someone can go
-- and watch him.
--
-- [script.suspects]
-- quiet = 30

local quiet = tonumber(server.setting("quiet")) or 30

local told = {}  -- player -> {rule -> time he was last reported for it}

function on_suspect(p, rule)
  local t = told[p]
  if t == nil then
    t = {}
    told[p] = t
  end
  local now = server.time()
  if t[rule] ~= nil and now - t[rule] < quiet then
    return
  end
  t[rule] = now
  local line = "fair play: " .. p.name .. " (" .. p.id .. ") flagged for " .. rule
  for _, q in ipairs(server.players()) do
    if q.admin then
      q:tell(line)
    end
  end
end

function on_leave(p) told[p] = nil end
