// The status page in a real browser: headless Chromium, driven over its
// DevTools protocol on a pipe, loads the page from a running server with
// two players, and the test reads what the page rendered.
#include <enet/enet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "client/bot.h"
#include "client/client.h"
#include "client/http_client.h"
#include "support/server_process.h"
#include "support/server_text.h"
#include "support/status_check.h"
#include "world/queries.h"

namespace {

using json = nlohmann::json;
// Runs a server, game clients and headless Chromium side by side and compares what the page
// rendered with what the clients did. Browser turns calls into DevTools messages. The tests
// evaluate kReadPage or kReadPanel in the page, which give one JSON string, and look at it inside
// eventually, which also pumps the clients between two looks. A session has to be attached before
// the page can be navigated or read. Both tests set a marker on the page's window and read it
// again later, so that a reload in between would show.
constexpr int kWait = kTestDeadlineMs;
constexpr const char* kChromium = "/usr/bin/chromium";

// Gathers six bits per character and writes a byte whenever eight are waiting. Characters outside
// the alphabet, such as the = padding, are skipped, and bits left over at the end are dropped:
// "TWE=" gives 18 bits, so the two bytes "Ma" and two unused bits.
std::string base64_decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        const size_t v = chars.find(c);
        if (v == std::string::npos) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already written stay in the upper part of acc until later shifts push them out;
            // the mask keeps them out of the new byte. In "TWE=" the first two characters give 12
            // bits, of which the upper 8 become "M" and 4 wait for the next character.
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

// Headless Chromium with --remote-debugging-pipe: commands go in on its
// fd 3, answers and events come out on its fd 4, each a JSON text ended by
// a zero byte.
class Browser {
public:
    // True means only that the fork worked. If the program cannot be executed, that shows later,
    // as a call() without an answer. Use it once per object, since a second start would overwrite
    // the pid and descriptors that the destructor has to clean up.
    bool start(const std::string& profile) {
        int to_browser[2], from_browser[2];
        if (pipe(to_browser) != 0 || pipe(from_browser) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            // fds 3 and 4 are the browser's protocol pipes.
            int in = dup(to_browser[0]), out = dup(from_browser[1]);
            // The pipe ends may themselves have the numbers 3 and 4, so they are copied before
            // either number is overwritten. Without the copies, the first dup2 could destroy the
            // descriptor that the second one needs.
            dup2(in, 3);
            dup2(out, 4);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // This also closes the child's copies of the parent's pipe ends. If the browser kept
            // the write end of its own command pipe, it would never see end of file when the test
            // closes its side.
            for (int fd = 5; fd < 1024; ++fd) close(fd);
            const std::string data_dir = "--user-data-dir=" + profile;
            execl(kChromium, kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                  "--no-first-run", "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--hide-scrollbars", "--window-size=1280,900", "--remote-debugging-pipe",
                  data_dir.c_str(), "about:blank", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the test
            // program's exit handlers or flushing output buffers copied by the fork.
            _exit(127);
        }
        // The parent gives up the child's ends. With no writer left here, read() in call() returns
        // 0 once the browser is gone, and the call fails at once instead of waiting for its
        // deadline.
        close(to_browser[0]);
        close(from_browser[1]);
        out_ = to_browser[1];
        in_ = from_browser[0];
        return true;
    }
    ~Browser() {
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
        // Without a started browser pid_ is -1, and kill(-1, ...) would signal every process this
        // user may signal, so the check has to stay.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // With WNOHANG, waitpid returns 0 while the child is still running, so the loop ends
            // as soon as the browser has exited and waits about two seconds at most (200 times 10
            // ms).
            for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Sends a command and waits for its answer; null json on time-out.
    json call(const std::string& method, json params = json::object(), const std::string& session = "") {
        // Every command gets a new id, starting at 1. The answer carries the same id, which tells
        // it apart from events and from late answers to commands that were given up.
        json msg = {{"id", ++next_id_}, {"method", method}, {"params", params}};
        if (!session.empty()) msg["sessionId"] = session;
        std::string text = msg.dump();
        text.push_back('\0');
        // Writing to a browser that has died would otherwise end the whole test program with
        // SIGPIPE. Ignored, it makes write() fail and the caller gets null. The setting holds for
        // the whole process.
        signal(SIGPIPE, SIG_IGN);
        if (write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return json();
        const int id = next_id_;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (std::chrono::steady_clock::now() < end) {
            size_t zero;
            // One read can bring several messages or only part of one, so all complete ones are
            // taken out before more is read. What follows the last zero byte stays in buffer_,
            // also for the next call. Messages that do not carry the wanted id are dropped, so
            // events cannot be read afterwards.
            while ((zero = buffer_.find('\0')) != std::string::npos) {
                // With exceptions turned off, broken text gives a discarded value, which is not an
                // object and is passed over by the check below.
                json m = json::parse(buffer_.substr(0, zero), nullptr, false);
                buffer_.erase(0, zero + 1);
                if (m.is_object() && m.contains("id") && m["id"] == id) return m;
            }
            pollfd p{in_, POLLIN, 0};
            // The wait is cut into pieces of 100 ms so that the deadline is also checked while the
            // browser is silent.
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[65536];
            const ssize_t n = read(in_, buf, sizeof buf);
            if (n <= 0) return json();
            buffer_.append(buf, static_cast<size_t>(n));
        }
        return json();
    }

    // Evaluates an expression in the page; its value (null on failure).
    json eval(const std::string& session, const std::string& expression) {
        // returnByValue asks for the value itself; otherwise an object would come back only as a
        // reference to something inside the page.
        json r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
        // contains() is false on a null json, so a call that timed out ends here too.
        if (!r.contains("result") || !r["result"].contains("result")) return json();
        // An expression that gives undefined has no value member in its answer; the default makes
        // that null as well.
        return r["result"]["result"].value("value", json());
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    int next_id_ = 0;
    std::string buffer_;
};

// Checks the condition about every 50 ms, at least once, and one last time after the deadline. The
// clients run on this same thread, so they have to be pumped here or they would neither receive
// updates nor keep their connections alive during a long wait. The condition is called again and
// again and may act as well as look: one of them below walks and shoots.
bool eventually(const std::function<bool()>& done, const std::vector<GameClient*>& clients) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        for (GameClient* c : clients) c->pump(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// What the page shows: per team card its name and the names, scores, kills
// and deaths in its table;
// the picture version drawn; the players chip; a marker that a reload
// would lose.
constexpr const char* kReadPage = R"JS(JSON.stringify({
  teams: [...document.querySelectorAll('.team')].map(t => ({
    team: Number(t.dataset.team),
    name: t.querySelector('.name').textContent,
    players: [...t.querySelectorAll('tr[data-player] td:first-child')].map(td => td.firstChild.textContent),
    scores: [...t.querySelectorAll('tr[data-player]')].map(tr => Number(tr.children[1].textContent)),
    kills: [...t.querySelectorAll('tr[data-player]')].map(tr => Number(tr.children[2].textContent)),
    deaths: [...t.querySelectorAll('tr[data-player]')].map(tr => Number(tr.children[3].textContent))
  })),
  players: document.getElementById('players').textContent,
  live: document.getElementById('live').textContent,
  mapVersion: Number(document.body.dataset.mapVersion || 0),
  updates: Number(document.body.dataset.updates || 0),
  marker: window.vxgTestMarker || 0,
  mapColours: (() => {
    const c = document.getElementById('map').getContext('2d');
    const seen = new Set();
    for (let i = 0; i < 16; i++) {
      const d = c.getImageData(16 + i * 30, 16 + i * 30, 1, 1).data;
      seen.add(d[0] + ',' + d[1] + ',' + d[2] + ',' + d[3]);
    }
    return seen.size;
  })()
}))JS";

TEST(StatusBrowser, PageListsPlayersDrawsTheMapAndFollowsTheGame) {
    ASSERT_EQ(access(kChromium, X_OK), 0) << "Chromium is missing: run scripts/install-deps";
    ASSERT_EQ(enet_initialize(), 0);
    const int status_port = free_tcp_port();
    ServerOptions o;
    o.config = {{"statusport", std::to_string(status_port)}, {"seed", "31337"}, {"name", "Browser Test"}};
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error();
    // The browser must not be sent to the page before the server has announced it, or it could
    // meet a closed port.
    ASSERT_TRUE(server.wait_for_output("Status page", kWait)) << server.read_stdout();

    std::vector<std::unique_ptr<GameClient>> owned;
    std::vector<GameClient*> clients;
    // Returns once the player has spawned. Both lists grow in the order of the calls, so index 0
    // is Alpha and 1 is Bravo, which the code below relies on. The ASSERT macros leave this lambda
    // with a plain return, so it cannot return a value.
    auto join = [&](int team, const char* name) {
        auto c = std::make_unique<GameClient>();
        ASSERT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        ASSERT_TRUE(c->wait_for(kMsgGameState, kWait));
        ASSERT_TRUE(c->send_join(team, 0, name));
        PlayerSpawnMsg spawn;
        ASSERT_TRUE(c->wait_for(spawn, kWait));
        // The raw pointer has to be taken before the move, which leaves c empty. It stays valid
        // when owned grows, because only the unique_ptr moves, not the client.
        clients.push_back(c.get());
        owned.push_back(std::move(c));
    };
    join(0, "Alpha");
    join(1, "Bravo");

    const std::string profile = server.folder() + "/browser-profile";
    Browser browser;
    ASSERT_TRUE(browser.start(profile));
    // Without a session the command goes to the browser itself, which is the only one to talk to
    // until a page is attached.
    json targets = browser.call("Target.getTargets");
    ASSERT_TRUE(targets.contains("result")) << "no answer from Chromium";
    std::string target;
    for (const json& t : targets["result"]["targetInfos"])
        if (t["type"] == "page") target = t["targetId"];
    ASSERT_FALSE(target.empty()) << targets.dump();
    // With flatten, the messages of the session travel over the same pipe and are told apart by
    // the sessionId that call() adds.
    json attached = browser.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    const std::string session = attached["result"].value("sessionId", "");
    ASSERT_FALSE(session.empty()) << attached.dump();
    browser.call("Page.enable", json::object(), session);
    const std::string url = "http://127.0.0.1:" + std::to_string(status_port) + "/";
    ASSERT_TRUE(browser.call("Page.navigate", {{"url", url}}, session).contains("result"));

    json page;
    // Takes a fresh snapshot into page and tells whether it is usable. The helpers below and the
    // EXPECT lines read that snapshot and do not ask the browser again, so a condition has to call
    // this first.
    auto read_page = [&] {
        json v = browser.eval(session, kReadPage);
        page = v.is_string() ? json::parse(v.get<std::string>(), nullptr, false) : json();
        return page.is_object();
    };
    // Names and their order must both match. A team without a card gives false, so an empty list
    // of names asks for a card that is there but has no rows.
    auto team_lists = [&](int team, const std::vector<std::string>& names) {
        for (const json& t : page["teams"])
            if (t["team"] == team) return t["players"] == json(names);
        return false;
    };
    auto team_deaths = [&](int team, const std::vector<int>& deaths) {
        for (const json& t : page["teams"])
            if (t["team"] == team) return t["deaths"] == json(deaths);
        return false;
    };

    // Both players under their teams, the map picture drawn.
    ASSERT_TRUE(eventually(
        [&] {
            // read_page comes first so that && stops before anything indexes a page that is not an
            // object. The colours are sampled at 16 points on the canvas diagonal; a canvas left
            // blank would give just one.
            return read_page() && team_lists(0, {"Alpha"}) && team_lists(1, {"Bravo"}) && page["mapVersion"] >= 1 &&
                   page["mapColours"] > 1;
        },
        clients))
        << page.dump();
    EXPECT_EQ(page["teams"][0]["name"], "Team 1");
    EXPECT_EQ(page["teams"][1]["name"], "Team 2");
    EXPECT_EQ(page["players"], "2 / 32");
    EXPECT_EQ(page["live"], "status live");

    // A picture of the page with both teams, for people (and the README).
    json shot = browser.call("Page.captureScreenshot", {{"format", "png"}}, session);
    ASSERT_TRUE(shot.contains("result")) << shot.dump().substr(0, 200);
    const std::string png = base64_decode(shot["result"]["data"].get<std::string>());
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // Decoding shows that the browser sent a whole picture before it is written to disk.
    ASSERT_TRUE(decode_png_rgb(png, w, h, rgb));
    std::ofstream(std::string(VXG_BINARY_DIR) + "/status_page.png", std::ios::binary) << png;

    // A marker that only survives if the page is never reloaded; then the
    // game changes: a third player joins, Bravo leaves.
    browser.eval(session, "window.vxgTestMarker = 42");
    // The starting point for the kill below: with both at 0 deaths now, a later 1 must come from
    // the shot.
    ASSERT_TRUE(team_deaths(0, {0}) && team_deaths(1, {0})) << page.dump();

    // Alpha shoots Bravo in the head: his row shows the kill and the point,
    // Bravo's row the death.
    const int alpha = owned[0]->own_id();
    const int bravo = owned[1]->own_id();
    // The ids are used as indexes into the positions of a world update, so a negative one has to
    // end the test here.
    ASSERT_GE(alpha, 0);
    ASSERT_GE(bravo, 0);
    // Where the server has everyone: the newest world update Alpha got.
    auto latest_world = [&](WorldUpdateMsg& w) {
        // Searches from the back, because the newest message is the last one. False means that no
        // update has arrived yet or that it could not be read.
        const auto& r = owned[0]->received();
        for (auto it = r.rbegin(); it != r.rend(); ++it)
            if (it->id == kMsgWorldUpdate) return read_message(it->bytes.data(), it->bytes.size(), w);
        return false;
    };
    // Built from the map that Alpha downloaded, so that his walk follows the same ground that the
    // server has. The download must be complete before it can be loaded.
    BotPlay ground;
    ground.map = std::make_shared<BotMap>();
    ASSERT_TRUE(owned[0]->map().complete());
    ASSERT_TRUE(bot_play_load_map(ground, owned[0]->map().image));
    // The number of world updates Alpha had at the last burst. Starting from 0, the first burst
    // also waits until 20 updates have come in.
    size_t walked_at = 0;
    // Each round looks at Bravo's head from where the server last had both
    // and fires; it ends with the kill notice (a hit the server refused,
    // e.g. a look that arrived late, is simply tried again).
    ASSERT_TRUE(eventually(
        [&] {
            // Looked at first, so that no more shots go out once the kill is known.
            if (owned[0]->count(kMsgKillNotice) > 0) return true;
            WorldUpdateMsg w;
            if (!latest_world(w)) return false;
            const Vec3 me = w.pos[alpha], him = w.pos[bravo];
            const float dx = him.x - me.x, dy = him.y - me.y, dz = him.z - me.z;
            const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
            // Keeps the divisions by len from dividing by zero when both positions are equal.
            // Written with the negation, it also catches a length that is not a number.
            if (!(len > 0.0f)) return false;
            // Each axis is checked by itself, not the distance: with dx and dy both 90 he shoots,
            // although they are about 127 apart.
            if (std::fabs(dx) > 100.0f || std::fabs(dy) > 100.0f) {
                // Out of range: walk up to 20 from him over the ground, by a
                // burst of position reports each a short step from the last.
                // Again only when 20 later updates still show him far: the
                // server may not have taken the last burst yet.
                if (owned[0]->count(kMsgWorldUpdate) >= walked_at + 20) {
                    walked_at = owned[0]->count(kMsgWorldUpdate);
                    Vec3 at = me;
                    // The goal lies on the line between the two, short of Bravo: with Alpha at x
                    // 100 and Bravo at x 300, same y and height, it is x 280. As len includes the
                    // height, the gap on the ground is a little under 20 when one stands higher.
                    bot_walk_reports(*ground.map->world, at, him.x - dx / len * 20.0f, him.y - dy / len * 20.0f,
                                     [&](Vec3 next) { owned[0]->send_position(next); });
                }
                return false;
            }
            // The look and the trigger go out before the hit that depends on them. Dividing by len
            // gives a direction of length one: an offset of 3, 4, 0 becomes 0.6, 0.8, 0.
            owned[0]->send_orientation(Vec3{dx / len, dy / len, dz / len});
            owned[0]->send_input(kKeyFire);
            owned[0]->send_hit(static_cast<uint8_t>(bravo), 1);
            return false;
        },
        clients))
        << "Alpha's shots never killed Bravo";
    // Lets go of the trigger, which the last round may have left pressed.
    owned[0]->send_input(0);
    KillNoticeMsg kill;
    ASSERT_TRUE(owned[0]->wait_for(kill, kWait));
    EXPECT_EQ(static_cast<int>(kill.victim), bravo);
    EXPECT_EQ(static_cast<int>(kill.killer), alpha);
    ASSERT_TRUE(eventually(
        [&] {
            // All of this has to hold in one snapshot, so a page that has updated only some of its
            // rows is read again.
            return read_page() && team_lists(0, {"Alpha"}) && team_lists(1, {"Bravo"}) &&
                   page["teams"][0]["scores"] == json({1}) && page["teams"][0]["kills"] == json({1}) &&
                   team_deaths(0, {0}) && team_deaths(1, {1});
        },
        clients))
        << page.dump();
    EXPECT_EQ(page["teams"][1]["kills"], json({0})) << page.dump();
    EXPECT_EQ(page["marker"], 42) << "the page reloaded instead of updating itself";

    // Bravo comes back after the respawn delay, alive for the team change.
    owned[1]->clear_received();
    // A spawn message can be about any player, so messages are taken until one carries Bravo's id.
    // His first spawn cannot be mistaken for this one, because the received messages were cleared
    // above.
    for (bool back = false; !back;) {
        PlayerSpawnMsg spawn;
        ASSERT_TRUE(owned[1]->wait_for(spawn, kWait)) << "Bravo never respawned";
        back = spawn.player_id == bravo;
    }
    // Bravo changes team: he dies on the spot (a second death in his row)
    // and is listed under his new team.
    ASSERT_TRUE(owned[1]->send_team_change(0));
    ASSERT_TRUE(eventually(
        [&] {
            // Both lists must have two entries before the loop below indexes them.
            return read_page() && team_lists(1, {}) && page["teams"][0]["players"].size() == 2 &&
                   page["teams"][0]["deaths"].size() == 2;
        },
        clients))
        << page.dump();
    // The order of the two rows is not assumed, so each death count is matched by name: 2 for
    // Bravo, one from the shot and one from the team change, and 0 for Alpha.
    for (size_t i = 0; i < 2; ++i) {
        const std::string name = page["teams"][0]["players"][i];
        EXPECT_EQ(page["teams"][0]["deaths"][i], name == "Bravo" ? 2 : 0) << page.dump();
    }
    EXPECT_EQ(page["marker"], 42) << "the page reloaded instead of updating itself";

    join(0, "Charlie");
    owned[1]->disconnect(2000);
    // Only the pointer goes, so Bravo is no longer pumped; owned still holds the client. Index 1
    // is Charlie from here on in clients, but still Bravo in owned.
    clients.erase(clients.begin() + 1);
    ASSERT_TRUE(eventually(
        [&] {
            // The names decide here: the count was "2 / 32" before as well, since one player came
            // and one left.
            return read_page() && team_lists(0, {"Alpha", "Charlie"}) && team_lists(1, {}) &&
                   page["players"] == "2 / 32";
        },
        clients))
        << page.dump();
    EXPECT_EQ(page["marker"], 42) << "the page reloaded instead of updating itself";

    for (auto& c : owned) c->disconnect(200);
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
    enet_deinitialize();
}

// The page of a fresh tab at url; its DevTools session ("" on failure).
std::string open_page(Browser& browser, const std::string& url) {
    // No tab is created: this takes the page that Chromium opened at its start for about:blank.
    // Failures come back as an empty string, since ASSERT cannot be used in a function that
    // returns a value.
    json targets = browser.call("Target.getTargets");
    if (!targets.contains("result")) return "";
    std::string target;
    for (const json& t : targets["result"]["targetInfos"])
        if (t["type"] == "page") target = t["targetId"];
    if (target.empty()) return "";
    json attached = browser.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    const std::string session = attached.contains("result") ? attached["result"].value("sessionId", "") : "";
    if (session.empty()) return "";
    browser.call("Page.enable", json::object(), session);
    // An answer to Page.navigate does not mean that the page's scripts have run, so callers have
    // to wait for the content they need with eventually.
    if (!browser.call("Page.navigate", {{"url", url}}, session).contains("result")) return "";
    return session;
}

// What the admin panel shows.
constexpr const char* kReadPanel = R"JS(JSON.stringify({
  shown: !document.getElementById('admin').hidden,
  tools: getComputedStyle(document.getElementById('admin-tools')).display !== 'none',
  login: getComputedStyle(document.getElementById('admin-login')).display !== 'none',
  message: document.getElementById('admin-message').textContent,
  output: document.getElementById('admin-output').textContent,
  rows: [...document.querySelectorAll('#admin-players tr[data-player]')].map(tr => Number(tr.dataset.player)),
  buttons: document.querySelectorAll('#admin-players button').length,
  listed: [...document.querySelectorAll('.team tr[data-player]')].map(tr => Number(tr.dataset.player)),
  kept: document.cookie.length + localStorage.length + sessionStorage.length,
  url: location.href,
  marker: window.vxgTestMarker || 0
}))JS";

TEST(StatusBrowser, AdminPanelLogsInAndKicksABotWithoutReloading) {
    ASSERT_EQ(access(kChromium, X_OK), 0) << "Chromium is missing: run scripts/install-deps";
    ASSERT_EQ(enet_initialize(), 0);
    const int status_port = free_tcp_port();
    ServerOptions o;
    o.config = {{"statusport", std::to_string(status_port)}, {"seed", "4242"}, {"name", "Panel Test"}};
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(server.wait_for_output("Status page", kWait)) << server.read_stdout();

    std::vector<std::unique_ptr<GameClient>> owned;
    std::vector<GameClient*> clients;
    // Two ordinary game clients under bot names, BotOne on team 0 and BotTwo on team 1, each
    // waited for until it has spawned.
    for (int team = 0; team < 2; ++team) {
        auto c = std::make_unique<GameClient>();
        ASSERT_TRUE(c->connect("127.0.0.1", static_cast<uint16_t>(server.port()), server.client_checksum(), kWait));
        ASSERT_TRUE(c->wait_for(kMsgGameState, kWait));
        ASSERT_TRUE(c->send_join(team, 0, team == 0 ? "BotOne" : "BotTwo"));
        PlayerSpawnMsg spawn;
        ASSERT_TRUE(c->wait_for(spawn, kWait));
        clients.push_back(c.get());
        owned.push_back(std::move(c));
    }
    const int one = owned[0]->own_id(), two = owned[1]->own_id();
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);

    Browser browser;
    ASSERT_TRUE(browser.start(server.folder() + "/browser-profile"));
    const std::string session = open_page(browser, "http://127.0.0.1:" + std::to_string(status_port) + "/");
    ASSERT_FALSE(session.empty()) << "no page from Chromium";
    json panel;
    // Works like read_page above: the checks after each wait read the snapshot that ended it.
    auto read_panel = [&] {
        json v = browser.eval(session, kReadPanel);
        panel = v.is_string() ? json::parse(v.get<std::string>(), nullptr, false) : json();
        return panel.is_object();
    };
    // insertText goes to whatever element has the focus, so the field must be focused first. It
    // reaches the page as input, unlike setting the field's value from a script.
    auto type_into = [&](const std::string& field, const std::string& value) {
        browser.eval(session, "document.getElementById('" + field + "').focus()");
        browser.call("Input.insertText", {{"text", value}}, session);
    };

    // No credential yet: the page has no panel.
    ASSERT_TRUE(eventually([&] { return read_panel() && panel["listed"].size() == 2; }, clients)) << panel.dump();
    EXPECT_FALSE(panel["shown"]) << panel.dump();
    browser.eval(session, "window.vxgTestMarker = 7");

    // One made at the console while the page is open: the login box shows.
    const std::string head = text_of(server, 150, "ops", "");
    ASSERT_TRUE(server.type_line("login add ops"));
    ASSERT_TRUE(server.wait_for_output(head, kWait)) << server.read_stdout();
    const std::string out = server.read_stdout();
    // The secret is what stands between the end of head and the end of that line: if head were
    // "key: " and the output "key: abc" and a line break, at would be 5 and the secret "abc". The
    // wait above has already found head, so find() succeeds.
    const size_t at = out.find(head) + head.size();
    const std::string secret = out.substr(at, out.find('\n', at) - at);
    // Also needed for the address check further down: an empty secret would be found at position 0
    // of any text.
    ASSERT_GE(secret.size(), 22u);
    ASSERT_TRUE(eventually([&] { return read_panel() && panel["shown"] == true; }, clients)) << panel.dump();
    EXPECT_FALSE(panel["tools"]);

    // A wrong secret: the message, and no buttons.
    type_into("admin-secret", "not-the-secret");
    browser.eval(session, "document.querySelector('#admin-login button').click()");
    ASSERT_TRUE(eventually([&] { return read_panel() && panel["message"] == "wrong secret"; }, clients))
        << panel.dump();
    EXPECT_FALSE(panel["tools"]);
    EXPECT_TRUE(panel["login"]);
    EXPECT_EQ(panel["buttons"], 0);

    // The right one: a row with its buttons by each player; the secret kept
    // nowhere but in the page's script.
    type_into("admin-secret", secret);
    browser.eval(session, "document.querySelector('#admin-login button').click()");
    ASSERT_TRUE(eventually([&] { return read_panel() && panel["tools"] == true && panel["rows"].size() == 2; },
                           clients))
        << panel.dump();
    EXPECT_EQ(panel["message"], "");
    EXPECT_FALSE(panel["login"]);
    EXPECT_EQ(panel["buttons"], 6);  // kick, ban, admin by each
    // The sum of the cookie text's length and the number of entries in both storages, so 0 means
    // that all three are empty.
    EXPECT_EQ(panel["kept"], 0);
    EXPECT_EQ(panel["url"].get<std::string>().find(secret), std::string::npos);

    // captureBeyondViewport includes what lies below the 900 pixel high window.
    json shot = browser.call("Page.captureScreenshot", {{"format", "png"}, {"captureBeyondViewport", true}}, session);
    ASSERT_TRUE(shot.contains("result")) << shot.dump().substr(0, 200);
    std::ofstream(std::string(VXG_BINARY_DIR) + "/status_panel.png", std::ios::binary)
        << base64_decode(shot["result"]["data"].get<std::string>());

    // Kick BotTwo: gone from the teams and the panel, the page never reloaded.
    browser.eval(session, "document.querySelector('#admin-players tr[data-player=\"" + std::to_string(two) +
                              "\"] button[data-action=\"kick\"]').click()");
    ASSERT_TRUE(eventually(
        [&] {
            // The kicked player must be gone from the team tables and the panel in the same
            // snapshot, with BotOne's id left in both.
            return read_panel() && panel["listed"] == json({one}) && panel["rows"] == json({one});
        },
        clients))
        << panel.dump();
    // rfind with position 0 can match only at the very start, so the output has to begin with the
    // command that the button sent: for id 1, "> kick 1".
    EXPECT_EQ(panel["output"].get<std::string>().rfind("> kick " + std::to_string(two), 0), 0u) << panel.dump();
    EXPECT_EQ(panel["marker"], 7) << "the page reloaded instead of updating itself";
    EXPECT_TRUE(server.wait_for_output(text_of(server, 40, "BotTwo"), kWait)) << server.read_stdout();
    clients.pop_back();  // the kicked one is no longer pumped
    // Asks the server directly, so that the kick is confirmed without relying on the page's own
    // script.
    HttpClient http(status_port);
    auto status = http.get("/status.json");
    ASSERT_TRUE(status);
    const json doc = json::parse(status->body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << status->body;
    ASSERT_EQ(doc["players"].size(), 1u) << status->body;
    EXPECT_EQ(doc["players"][0]["id"], one);
    // The console names the credential and the caller's address along with the command, which
    // shows that the button went through the API as ops.
    EXPECT_TRUE(server.wait_for_output(text_of(server, 159, "ops", ("127.0.0.1: kick " + std::to_string(two)).c_str()),
                                       kWait));

    // Log out: the tools go, the login box is back.
    browser.eval(session, "document.getElementById('admin-logout').click()");
    ASSERT_TRUE(eventually([&] { return read_panel() && panel["tools"] == false && panel["buttons"] == 0; }, clients))
        << panel.dump();
    // Logging out leaves the panel itself in place, with its login box, because the credential
    // still exists on the server.
    EXPECT_EQ(panel["shown"], true);
    EXPECT_TRUE(panel["login"]);

    // Only BotOne is left to disconnect; the server has already removed BotTwo.
    owned[0]->disconnect(200);
    ASSERT_TRUE(server.type_line("quit"));
    EXPECT_EQ(server.wait_exit(), 0);
    enet_deinitialize();
}

}  // namespace
