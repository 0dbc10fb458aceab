-- antispam: a player who sends more than `lines` chat lines within `seconds`
-- is muted for `mute` seconds and told so.
--
-- [script.antispam]
-- lines = 5
-- seconds = 10
-- mute = 30

local lines = tonumber(server.setting("lines")) or 5
local seconds = tonumber(server.setting("seconds")) or 10
local mute = tonumber(server.setting("mute")) or 30

local recent = {}  -- player -> times of the latest lines
local muted = {}   -- player -> when the mute ends

function on_chat(p, text, team_only)
  local now = server.time()
  if muted[p] ~= nil then
    if now < muted[p] then
      p:tell(string.format("You are muted for %d more seconds.", math.ceil(muted[p] - now)))
      return false
    end
    muted[p] = nil
  end
  local times = recent[p] or {}
  recent[p] = times
  times[#times + 1] = now
  while times[1] ~= nil and times[1] <= now - seconds do
    table.remove(times, 1)
  end
  if #times > lines then
    muted[p] = now + mute
    recent[p] = nil
    p:tell(string.format("You are muted for %d seconds: more than %d lines in %d seconds.", mute, lines, seconds))
    return false
  end
end

function on_leave(p)
  recent[p] = nil
  muted[p] = nil
end
