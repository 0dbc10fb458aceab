#include "admin/status_page.h"

// Everything inline: the page works without outside assets, and the
// server's Content-Security-Policy allows nothing else.
const char kStatusPage[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Game server status</title>
<style>
:root { --bg:#11151c; --card:#1a2029; --line:#2a3340; --text:#e6e9ee; --dim:#8d97a5; --good:#4cc38a; --bad:#e5534b; }
* { box-sizing:border-box; }
body { margin:0; background:var(--bg); color:var(--text); font:15px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif; }
header { padding:16px 20px 8px; display:flex; flex-wrap:wrap; align-items:baseline; gap:8px 16px; }
h1 { font-size:22px; margin:0; font-weight:600; overflow-wrap:anywhere; }
.chips { display:flex; flex-wrap:wrap; gap:6px; }
.chip { background:var(--card); border:1px solid var(--line); border-radius:999px; padding:2px 10px; font-size:13px; color:var(--dim); }
.chip b { color:var(--text); font-weight:600; }
#live.ok b { color:var(--good); } #live.down b { color:var(--bad); }
main { display:grid; grid-template-columns:minmax(0,1fr) minmax(0,1fr); gap:16px; padding:8px 20px 20px; max-width:1280px; }
@media (max-width:860px) { main { grid-template-columns:minmax(0,1fr); padding:8px 10px 16px; } header { padding:12px 10px 4px; } }
.card { background:var(--card); border:1px solid var(--line); border-radius:10px; padding:12px; }
.card h2 { margin:0 0 8px; font-size:15px; font-weight:600; color:var(--dim); text-transform:uppercase; letter-spacing:.04em; }
#mapwrap { position:relative; width:100%; aspect-ratio:1/1; background:#000; border-radius:6px; overflow:hidden; }
#map { width:100%; height:100%; display:block; image-rendering:pixelated; }
.legend { display:flex; flex-wrap:wrap; gap:4px 14px; margin-top:8px; font-size:12px; color:var(--dim); }
.teams { display:grid; gap:16px; align-content:start; }
.team { border-left:6px solid var(--tc,#888); }
.team .head { display:flex; justify-content:space-between; align-items:baseline; gap:8px; }
.team .name { font-size:18px; font-weight:600; overflow-wrap:anywhere; }
.team .score { font-size:26px; font-weight:700; font-variant-numeric:tabular-nums; }
table { width:100%; border-collapse:collapse; margin-top:6px; font-variant-numeric:tabular-nums; }
th, td { text-align:right; padding:4px 6px; border-bottom:1px solid var(--line); white-space:nowrap; }
th:first-child, td:first-child { text-align:left; white-space:normal; overflow-wrap:anywhere; }
th { color:var(--dim); font-weight:500; font-size:12px; }
.badge { font-size:11px; border:1px solid var(--dim); color:var(--dim); border-radius:4px; padding:0 4px; margin-left:6px; }
.badge.suspect { color:#ffb020; border-color:#ffb020; }
.empty { color:var(--dim); font-style:italic; padding:6px 0; }
.dead td { opacity:.5; }
#objectives li { margin:2px 0; }
#objectives { margin:0; padding-left:18px; font-size:13px; color:var(--dim); }
.figs { font-size:13px; color:var(--dim); margin-top:8px; }
#admin { grid-column:1 / -1; }
#admin [hidden] { display:none; }
#admin form, #admin .line { display:flex; flex-wrap:wrap; gap:6px; margin:6px 0; }
#admin input { background:var(--bg); color:var(--text); border:1px solid var(--line); border-radius:6px; padding:4px 8px; font:inherit; min-width:0; }
#admin input.grow { flex:1 1 200px; }
#admin input.short { width:5.5em; }
#admin button { background:var(--line); color:var(--text); border:1px solid var(--dim); border-radius:6px; padding:3px 10px; font:inherit; cursor:pointer; }
#admin td.acts { display:flex; flex-wrap:wrap; gap:4px; justify-content:flex-end; }
#admin-message { color:var(--bad); min-height:1.4em; }
#admin-output { background:var(--bg); border:1px solid var(--line); border-radius:6px; padding:6px 8px; margin:6px 0 0; min-height:2em; max-height:16em; overflow:auto; white-space:pre-wrap; overflow-wrap:anywhere; font:13px/1.35 ui-monospace,monospace; }
</style>
</head>
<body>
<header>
  <h1 id="server-name">Game server</h1>
  <div class="chips">
    <span class="chip" id="live">status <b>connecting</b></span>
    <span class="chip">mode <b id="mode">-</b></span>
    <span class="chip">players <b id="players">-</b></span>
    <span class="chip">up <b id="uptime">-</b></span>
    <span class="chip">frame <b id="frames">-</b></span>
  </div>
</header>
<main>
  <section class="card">
    <h2>Map</h2>
    <div id="mapwrap"><canvas id="map" width="512" height="512" aria-label="map seen from above with the players"></canvas></div>
    <div class="legend"><span>● player</span><span>◆ intel</span><span>■ base</span><span>◯ territory (ring: owner, arc: capture)</span></div>
    <ul id="objectives"></ul>
    <div class="figs" id="figures"></div>
  </section>
  <section class="teams" id="teams">
    <div class="card team" data-team="0"><div class="head"><span class="name">Team 1</span><span class="score">0</span></div><table><thead><tr><th>Player</th><th>Score</th><th>K</th><th>D</th><th>Ping</th></tr></thead><tbody></tbody></table></div>
    <div class="card team" data-team="1"><div class="head"><span class="name">Team 2</span><span class="score">0</span></div><table><thead><tr><th>Player</th><th>Score</th><th>K</th><th>D</th><th>Ping</th></tr></thead><tbody></tbody></table></div>
    <div class="card" id="joining-card" hidden><h2>Joining</h2><div id="joining"></div></div>
  </section>
  <section class="card" id="admin" hidden>
    <h2>Admin</h2>
    <form id="admin-login" autocomplete="off">
      <input type="password" id="admin-secret" class="grow" placeholder="secret" aria-label="secret" autocomplete="off">
      <button type="submit">Log in</button>
    </form>
    <div id="admin-message" role="status"></div>
    <div id="admin-tools" hidden>
      <table><thead><tr><th>Player</th><th>Address</th><th>Actions</th></tr></thead><tbody id="admin-players"></tbody></table>
      <form class="line" id="admin-say"><input id="say-text" class="grow" placeholder="say to everyone" aria-label="say to everyone" maxlength="200"><button type="submit">Say</button></form>
      <form class="line" id="admin-map"><input id="map-name" class="grow" placeholder="map name" aria-label="map name" maxlength="60"><button type="submit">Change map</button></form>
      <form class="line" id="admin-console"><input id="console-line" class="grow" placeholder="console line" aria-label="console line" maxlength="255"><button type="submit">Run</button><button type="button" id="admin-logout">Log out</button></form>
      <pre id="admin-output"></pre>
    </div>
  </section>
</main>
<script>
"use strict";
const canvas = document.getElementById("map");
const ctx = canvas.getContext("2d");
const picture = new Image();
let pictureVersion = -1;
let latest = null;
let updates = 0;

function text(id, value) { document.getElementById(id).textContent = value; }

function duration(s) {
  s = Math.floor(s);
  const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60);
  if (d > 0) return d + "d " + h + "h";
  if (h > 0) return h + "h " + m + "m";
  return m + "m " + (s % 60) + "s";
}

function teamColour(data, team) {
  return team === 0 || team === 1 ? data.teams[team].colour : "#9aa3ad";
}

function cell(row, value) {
  const td = document.createElement("td");
  td.textContent = value;
  row.appendChild(td);
  return td;
}

function renderTeams(data) {
  for (const team of data.teams) {
    const card = document.querySelector('.team[data-team="' + team.id + '"]');
    card.style.setProperty("--tc", team.colour);
    card.querySelector(".name").textContent = team.name;
    card.querySelector(".score").textContent = team.score;
    const body = card.querySelector("tbody");
    body.replaceChildren();
    const members = data.players.filter(p => p.team === team.id).sort((a, b) => b.score - a.score || a.id - b.id);
    for (const p of members) {
      const row = document.createElement("tr");
      row.dataset.player = p.id;
      if (!p.alive) row.className = "dead";
      const name = cell(row, p.name);
      if (p.admin) { const b = document.createElement("span"); b.className = "badge"; b.textContent = "admin"; name.appendChild(b); }
      if (p.fairplay && p.fairplay.score > 0) {
        // The fair-play mark: the rules that fired over the last minutes.
        const fired = Object.keys(p.fairplay).filter(k => k !== "score" && p.fairplay[k] > 0);
        const b = document.createElement("span"); b.className = "badge suspect";
        b.textContent = "\u26a0 " + fired.join(", ");
        b.title = fired.map(k => k + ": " + p.fairplay[k]).join(", ") + " (score " + p.fairplay.score + ")";
        name.appendChild(b);
      }
      cell(row, p.score); cell(row, p.kills); cell(row, p.deaths); cell(row, p.ping_ms + " ms");
      body.appendChild(row);
    }
    if (members.length === 0) {
      const row = document.createElement("tr");
      const td = cell(row, "nobody");
      td.colSpan = 5; td.className = "empty";
      body.appendChild(row);
    }
  }
  const joining = data.players.filter(p => p.team !== 0 && p.team !== 1);
  document.getElementById("joining-card").hidden = joining.length === 0;
  text("joining", joining.map(p => p.name || "#" + p.id).join(", "));
}

function drawMap() {
  const data = latest;
  ctx.clearRect(0, 0, 512, 512);
  if (picture.complete && picture.naturalWidth > 0) ctx.drawImage(picture, 0, 0, 512, 512);
  if (!data) return;
  for (const o of data.objectives) {
    ctx.lineWidth = 3;
    if (o.kind === "territory") {
      ctx.strokeStyle = teamColour(data, o.owner);
      ctx.beginPath(); ctx.arc(o.x, o.y, 12, 0, 2 * Math.PI); ctx.stroke();
      if (o.progress > 0 && (o.capturing_team === 0 || o.capturing_team === 1)) {
        ctx.strokeStyle = teamColour(data, o.capturing_team);
        ctx.lineWidth = 5;
        ctx.beginPath(); ctx.arc(o.x, o.y, 17, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * o.progress); ctx.stroke();
      }
    } else if (o.kind === "base") {
      ctx.strokeStyle = teamColour(data, o.team);
      ctx.fillStyle = "rgba(0,0,0,.35)";
      ctx.fillRect(o.x - 9, o.y - 9, 18, 18); ctx.strokeRect(o.x - 9, o.y - 9, 18, 18);
    } else {
      ctx.fillStyle = teamColour(data, o.team);
      ctx.strokeStyle = "#fff"; ctx.lineWidth = 2;
      ctx.beginPath(); ctx.moveTo(o.x, o.y - 9); ctx.lineTo(o.x + 9, o.y); ctx.lineTo(o.x, o.y + 9); ctx.lineTo(o.x - 9, o.y); ctx.closePath();
      ctx.fill(); ctx.stroke();
    }
  }
  for (const p of data.players) {
    if (p.team !== 0 && p.team !== 1) continue;
    ctx.globalAlpha = p.alive ? 1 : 0.4;
    ctx.fillStyle = teamColour(data, p.team);
    ctx.strokeStyle = "#fff"; ctx.lineWidth = 2;
    ctx.beginPath(); ctx.arc(p.x, p.y, 6, 0, 2 * Math.PI); ctx.fill(); ctx.stroke();
    ctx.globalAlpha = 1;
  }
}

function renderObjectives(data) {
  const list = document.getElementById("objectives");
  list.replaceChildren();
  for (const o of data.objectives) {
    const li = document.createElement("li");
    const team = t => t === 0 || t === 1 ? data.teams[t].name : "neutral";
    if (o.kind === "territory") {
      li.textContent = "Territory " + (o.index + 1) + ": " + team(o.owner) +
        (o.progress > 0 && o.capturing_team !== 2 ? ", " + team(o.capturing_team) + " capturing " + Math.round(o.progress * 100) + "%" : "");
    } else if (o.kind === "intel") {
      const carrier = data.players.find(p => p.id === o.carrier);
      li.textContent = "Intel of " + team(o.team) + ": " + (carrier ? "carried by " + carrier.name : "on the ground");
    } else {
      li.textContent = "Base of " + team(o.team);
    }
    list.appendChild(li);
  }
}

function render(data) {
  latest = data;
  document.title = data.server.name + " - status";
  text("server-name", data.server.name);
  text("mode", data.server.mode === "ctf" ? "capture the flag (to " + data.server.cap_limit + ")" : "territory control");
  text("players", data.server.players + " / " + data.server.max_players);
  text("uptime", duration(data.server.uptime_seconds));
  const m = data.frames.last_minute;
  text("frames", m.frames > 0 ? m.median_ms.toFixed(2) + " / " + m.p99_ms.toFixed(2) + " / " + m.max_ms.toFixed(2) + " ms" : "-");
  text("figures", "Frame work time over the last minute: median / 99th percentile / worst. Joins " +
    data.counters.joins + ", map edits " + data.counters.map_edits + ", kicks " + data.counters.kicks + ", bans " + data.counters.bans + ".");
  renderTeams(data);
  renderObjectives(data);
  if (data.map.version !== pictureVersion && data.map.version > 0) {
    pictureVersion = data.map.version;
    picture.src = "/map.png?v=" + data.map.version;
  }
  drawMap();
  updates++;
  document.body.dataset.updates = updates;
}

function live(ok) {
  const el = document.getElementById("live");
  el.className = "chip " + (ok ? "ok" : "down");
  el.querySelector("b").textContent = ok ? "live" : "no answer, retrying";
}

async function refresh() {
  try {
    const answer = await fetch("/status.json", { cache: "no-store" });
    if (!answer.ok) throw new Error(answer.status);
    render(await answer.json());
    live(true);
  } catch (e) {
    live(false);
  }
}

// The admin panel. The secret lives in this variable only: gone with the
// tab, never in a cookie, storage or a URL. Everything from the server or
// a player is shown as text.
let secret = "";
const panel = document.getElementById("admin");

function adminMessage(value) { text("admin-message", value); }

function showTools(on) {
  document.getElementById("admin-tools").hidden = !on;
  document.getElementById("admin-login").hidden = on;
}

async function api(method, path, body) {
  const headers = { "Authorization": "Bearer " + secret };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const answer = await fetch(path, { method, headers, cache: "no-store", credentials: "omit",
    body: body === undefined ? undefined : JSON.stringify(body) });
  if (answer.status === 401) throw new Error("wrong secret");
  if (answer.status === 429) throw new Error("too many wrong secrets from this address: wait a minute");
  if (answer.status === 404) { panel.hidden = true; throw new Error("remote administration is off"); }
  if (!answer.ok) throw new Error("the server answered " + answer.status);
  return answer.json();
}

function logout(message) {
  secret = "";
  document.getElementById("admin-secret").value = "";
  panelIds = "";
  document.getElementById("admin-players").replaceChildren();
  text("admin-output", "");
  showTools(false);
  adminMessage(message || "");
}

function button(label, action) {
  const b = document.createElement("button");
  b.type = "button"; b.textContent = label; b.dataset.action = label;
  b.addEventListener("click", action);
  return b;
}

// The ids the panel lists: the list is fetched again only when the public
// status shows other players (each API call is logged, so no polling).
let panelIds = "";
function idsOf(players) { return players.map(p => p.id).sort((a, b) => a - b).join(","); }

function renderAdminPlayers(list) {
  panelIds = idsOf(list.players);
  const body = document.getElementById("admin-players");
  body.replaceChildren();
  for (const p of list.players) {
    const row = document.createElement("tr");
    row.dataset.player = p.id;
    cell(row, p.name + (p.admin ? " (admin)" : ""));
    cell(row, p.address);
    const acts = cell(row, "");
    acts.className = "acts";
    const length = document.createElement("input");
    length.className = "short"; length.placeholder = "2h"; length.title = "30m, 2h, 7d; empty: for good"; length.setAttribute("aria-label", "ban duration");
    const reason = document.createElement("input");
    reason.placeholder = "reason"; reason.setAttribute("aria-label", "ban reason"); reason.maxLength = 100;
    acts.append(button("kick", () => run("kick " + p.id)), length, reason,
      button("ban", () => {
        const d = length.value.trim(), r = reason.value.trim();
        // Without a duration the ban is for good, and takes no reason.
        run("ban " + p.id + (d ? " " + d + (r ? " " + r : "") : ""));
      }),
      button("admin", () => run("admin " + p.id)));
    body.appendChild(row);
  }
  if (list.players.length === 0) {
    const row = document.createElement("tr");
    const td = cell(row, "nobody");
    td.colSpan = 3; td.className = "empty";
    body.appendChild(row);
  }
}

async function refreshAdmin() {
  if (!secret) return;
  // An answer that comes back after a log-out is dropped.
  const used = secret;
  try {
    const list = await api("GET", "/api/players");
    if (secret === used) renderAdminPlayers(list);
  } catch (e) {
    if (secret === used) logout(e.message);
  }
}

// Runs one console line and shows what the console showed for it.
async function run(line) {
  line = line.replace(/[\u0000-\u001f\u007f]/g, " ").trim();
  if (!line || !secret) return;
  const used = secret;
  try {
    const reply = await api("POST", "/api/console", { line });
    if (secret !== used) return;
    text("admin-output", "> " + line + "\n" + reply.output);
    adminMessage("");
  } catch (e) {
    if (secret !== used) return;
    adminMessage(e.message);
    if (e.message === "wrong secret") logout(e.message);
  }
  await Promise.all([refresh(), refreshAdmin()]);
}

// The panel shows only when the server has credentials: a request without
// one answers 404 then, 401 otherwise.
async function probeAdmin() {
  if (!panel.hidden || secret) return;
  try {
    const answer = await fetch("/api/players", { cache: "no-store", credentials: "omit" });
    panel.hidden = answer.status === 404;
  } catch (e) { /* the status chip says it */ }
}

document.getElementById("admin-login").addEventListener("submit", async ev => {
  ev.preventDefault();
  const field = document.getElementById("admin-secret");
  secret = field.value.trim();
  field.value = "";
  if (!secret) return;
  adminMessage("checking...");
  try {
    renderAdminPlayers(await api("GET", "/api/players"));
    showTools(true);
    adminMessage("");
  } catch (e) {
    logout(e.message);
  }
});
function lineForm(id, field, make) {
  document.getElementById(id).addEventListener("submit", ev => {
    ev.preventDefault();
    const input = document.getElementById(field);
    const value = input.value.trim();
    if (!value) return;
    input.value = "";
    run(make(value));
  });
}
lineForm("admin-say", "say-text", v => "say " + v);
lineForm("admin-map", "map-name", v => "map " + v);
lineForm("admin-console", "console-line", v => v);
document.getElementById("admin-logout").addEventListener("click", () => logout("logged out"));

picture.onload = () => { document.body.dataset.mapVersion = pictureVersion; drawMap(); };
refresh();
probeAdmin();
setInterval(async () => {
  await refresh();
  probeAdmin();
  if (latest && idsOf(latest.players) !== panelIds) refreshAdmin();
}, 2000);
</script>
</body>
</html>
)PAGE";
