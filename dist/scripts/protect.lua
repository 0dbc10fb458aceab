-- protect: nobody builds or digs within a distance of either team's base
-- (capture the flag; territory control has no bases).
--
-- [script.protect]
-- distance = 20      (columns, measured on the ground from the base)

local distance = tonumber(server.setting("distance")) or 20

local function near_a_base(x, y)
  for team = 0, 1 do
    local bx, by = server.base(team)
    if bx ~= nil then
      local dx, dy = x + 0.5 - bx, y + 0.5 - by
      if dx * dx + dy * dy <= distance * distance then
        return true
      end
    end
  end
  return false
end

function on_block(p, action, x, y, z)
  if near_a_base(x, y) then
    if p ~= nil then
      p:tell("The bases are protected: no building or digging within " .. distance .. " blocks.")
    end
    return false
  end
end
