-- pm: /pm <id> <text> sends a private message to one player.

server.command("pm", function(p, args)
  local id = tonumber(args[1])
  if id == nil or #args < 2 then
    return "Usage: /pm <id> <text>"
  end
  local to = server.player(id)
  if to == nil then
    return "No player with id " .. args[1]
  end
  local text = table.concat(args, " ", 2)
  to:tell("[pm from " .. p.name .. "] " .. text)
  return "[pm to " .. to.name .. "] " .. text
end, "pm <id> <text>: a private message")
