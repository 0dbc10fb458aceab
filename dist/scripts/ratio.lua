-- ratio: /ratio [id] shows the kills, deaths and kill ratio of a player
-- (yourself without an id).

server.command("ratio", function(p, args)
  local who = p
  if args[1] ~= nil then
    who = server.player(math.tointeger(tonumber(args[1])) or -1)
    if who == nil then
      return "No player with id " .. args[1]
    end
  end
  local kills, deaths = who.kills, who.deaths
  local ratio = deaths == 0 and kills or kills / deaths
  return string.format("%s: %d kills, %d deaths, ratio %.2f", who.name, kills, deaths, ratio)
end, "ratio [id]: kills, deaths and their ratio")
