-- welcome: a line to each player who joins.
--
-- [script.welcome]
-- message = Welcome, %s! Type /help for the commands.    (%s: the player's name)

local message = server.setting("message") or "Welcome, %s! Type /help for the commands."

function on_join(p)
  -- A function as the replacement: a name with '%' in it stays as it is.
  local line = message:gsub("%%s", function() return p.name end)
  p:tell(line)
end
