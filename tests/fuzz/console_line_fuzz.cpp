// The operator's console: any typed line, on a server with a few players
// (admins and not, joined and not), in a folder with map files so that the
// map command can succeed.
//
// Input, either:
//   lines, each run as the console runs a typed line, except
//     /<text>    player 0 types the chat command <text> (to start votes)
//     ~<n>       player n disconnects
//   or, when the first byte is ESC (27), the rest as keys through the line
//   editor, read from a pipe the way the console reads a non-terminal.
//
// The map command resolves names against the current folder, so each input
// runs inside the fixture's temporary folder (which holds m.vxl and
// vxl/a.vxl) and the previous folder is restored afterwards.
#include <enet/enet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "admin/admin.h"
#include "support/invariants.h"
#include "core/server.h"
#include "game/player_ops.h"
#include "net/game_host.h"
#include "protocol/messages.h"
#include "net/net.h"
#include "platform/console.h"

namespace {

constexpr int64_t kSecond = 1700000000;
constexpr int kMapChangeDelay = 10;
constexpr char kFirstMap[] = "vxl/a.vxl";
constexpr size_t kMaxKeys = 60000;  // stays below what a pipe holds

int g_home = -1;  // the folder the fuzzer was started in

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    if (g_home >= 0 && fchdir(g_home) != 0) std::fprintf(stderr, "cannot go back to the start folder\n");
    std::fprintf(stderr, "console_line invariant broken: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

void write_file(const std::string& path, const char* text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("cannot write a fixture file");
    std::fputs(text, f);
    std::fclose(f);
}

struct Fixture {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    NetCapture capture;
    ENetPeer peers[kMaxPlayers];
    std::string folder;
    uint8_t fog_sent[3] = {};
    bool fog_was_sent = false;

    Fixture() {
        char tmpl[] = "/tmp/vxg_fuzz_console_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        folder = tmpl;
        if (mkdir((folder + "/vxl").c_str(), 0700) != 0) fail("mkdir");
        // Only whether the file opens matters to the command; the reload is the main loop's.
        write_file(folder + "/m.vxl", "map");
        write_file(folder + "/vxl/a.vxl", "map");
        g_home = open(".", O_RDONLY | O_DIRECTORY);
        if (g_home < 0) fail("cannot hold the start folder");
        // Relative: they are used while the fixture's folder is the current one.
        s->net.ban_list = "banlist.txt";
        s->net.admin_list = "adminlist.txt";
        capture.context = this;
        capture.on_send = on_send;
        s->net.capture = &capture;
        s->clock.source.calendar = [](void*) { return kSecond; };
        s->console.fd = -1;
    }

    ~Fixture() {
        for (const char* name : {"/m.vxl", "/vxl/a.vxl", "/banlist.txt", "/adminlist.txt"}) unlink((folder + name).c_str());
        rmdir((folder + "/vxl").c_str());
        rmdir(folder.c_str());
    }

    static void on_send(void* c, int receiver, const uint8_t* data, size_t length, uint32_t);

    void occupy(int id, int team, int admin) {
        Server& sv = *s;
        Player& p = sv.game.players[id];
        p = Player{};
        if (team >= 0) init_player(p, id, team, 0, 2, 0, 0x7F7F7F, "p");
        p.in_use = 1;
        p.id = id;
        p.team = team;
        p.is_admin = admin;
        std::snprintf(p.name, sizeof p.name, "player%d", id);
        ENetPeer& peer = peers[id];
        std::memset(&peer, 0, sizeof peer);
        peer.address.host = 0x0100000Au + (static_cast<uint32_t>(id) << 24);  // 10.0.0.<id + 1>
        peer.data = &p.id;
        p.peer = &peer;
        sv.net.player_count += 1;
    }

    void reset() {
        Server& sv = *s;
        sv.admin = Admin{};
        sv.scheduled_reload = 0;
        sv.last_second = kSecond;
        sv.net.player_count = 0;
        sv.net.last_kicked_address = 0;
        std::memset(sv.current_map_path, 0, sizeof sv.current_map_path);
        std::memcpy(sv.current_map_path, kFirstMap, sizeof kFirstMap);
        for (int id = 0; id < kMaxPlayers; ++id) {
            sv.game.players[id] = Player{};
            std::memset(&peers[id], 0, sizeof peers[id]);
        }
        occupy(0, 0, 1);
        occupy(1, 1, 0);
        occupy(2, 0, 0);
        occupy(3, -1, 0);
        occupy(4, 1, 1);
        occupy(5, -1, 0);
        occupy(31, 0, 0);
        fog_was_sent = false;
        truncate((folder + "/banlist.txt").c_str(), 0);
        truncate((folder + "/adminlist.txt").c_str(), 0);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The console's messages leave complete and as the server's state says.
void Fixture::on_send(void* c, int receiver, const uint8_t* data, size_t length, uint32_t) {
    Fixture& f = *static_cast<Fixture*>(c);
    const Server& s = *f.s;
    if (receiver != kAllConnected && (receiver < 0 || receiver >= kMaxPlayers)) fail("send to no one", receiver);
    if (length == 0) fail("empty send");
    if (data[0] == kMsgMapChange) {
        const size_t path = strnlen(s.current_map_path, sizeof s.current_map_path);
        if (length != 4 + path || data[1] != kMapChangeDelay || data[2] != 0) fail("map change bytes", static_cast<long>(length));
        if (std::memcmp(data + 3, s.current_map_path, path + 1) != 0) fail("map change names another path");
    } else if (data[0] == kMsgFogColour) {
        if (length != 5) fail("fog colour length", static_cast<long>(length));
        std::memcpy(f.fog_sent, data + 2, 3);
        f.fog_was_sent = true;
    }
}

void check(Fixture& f) {
    const Server& s = *f.s;
    // Slots, counts and the vote as every target checks them; then what
    // this fixture knows: each slot keeps the peer it was given.
    check_slots(s);
    check_peers(s, f.peers, kMaxPlayers);
    for (int id = 0; id < kMaxPlayers; ++id) {
        const Player& p = s.game.players[id];
        if (p.in_use && p.peer != &f.peers[id]) fail("slot without its peer", id);
    }

    const Admin& a = s.admin;

    // A scheduled reload names a map file that opened, ten seconds on.
    if (strnlen(s.current_map_path, sizeof s.current_map_path) == sizeof s.current_map_path)
        fail("map path without its zero byte");
    if (s.scheduled_reload != 0) {
        if (s.scheduled_reload != s.last_second + kMapChangeDelay) fail("reload second", static_cast<long>(s.scheduled_reload - s.last_second));
        std::FILE* m = std::fopen(s.current_map_path, "rb");
        if (m == nullptr) fail("reload of a map that does not open");
        std::fclose(m);
    }
    if (f.fog_was_sent && (s.config.fog[0] != f.fog_sent[0] || s.config.fog[1] != f.fog_sent[1] || s.config.fog[2] != f.fog_sent[2]))
        fail("fog colour sent differs from the setting");

    if (strnlen(a.command_line, sizeof a.command_line) > 63) fail("command line longer than 63");
}

void chat_line(Server& s, const std::string& text) {
    ChatMessageMsg m;
    m.kind = 1;
    std::memcpy(m.text, text.data(), std::min(text.size(), sizeof m.text - 1));
    chat_command(s, 0, m);
}

void run_lines(Fixture& f, const std::string& text) {
    Server& s = *f.s;
    size_t start = 0;
    for (int n = 0; n < 32 && start < text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line[0] == '/') {
            if (s.game.players[0].in_use) chat_line(s, line);
        } else if (!line.empty() && line[0] == '~') {
            const int id = std::atoi(line.c_str() + 1) & (kMaxPlayers - 1);
            if (s.game.players[id].in_use) on_client_disconnect(s, s.game.players[id].peer);
        } else {
            const int r = console_execute_line(s, line.c_str());
            const bool stop = std::strcmp(line.c_str(), "quit") == 0 || std::strcmp(line.c_str(), "exit") == 0;
            if (r != (stop ? -1 : 0)) fail("result of a line", r);
        }
        check(f);
    }
}

void run_keys(Fixture& f, const uint8_t* data, size_t size) {
    Server& s = *f.s;
    if (size > kMaxKeys) size = kMaxKeys;
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fds[1], data + written, size - written);
        if (n <= 0) fail("pipe write");
        written += static_cast<size_t>(n);
    }
    close(fds[1]);
    s.console.fd = fds[0];
    console_open(s.console);
    for (size_t keys = 0; console_key_waiting(s.console); ++keys) {
        if (keys > size + 1) fail("more keys than input");
        if (console_handle_key(s) == -1) {
            if (std::strcmp(s.admin.command_line, "quit") != 0 && std::strcmp(s.admin.command_line, "exit") != 0)
                fail("stopped by another line");
            break;  // the main loop ends here
        }
        check(f);
    }
    close(fds[0]);
    s.console.fd = -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    if (chdir(f.folder.c_str()) != 0) fail("cannot enter the fixture folder");
    f.reset();
    check(f);
    if (size > 0 && data[0] == 27) run_keys(f, data + 1, size - 1);
    else run_lines(f, std::string(reinterpret_cast<const char*>(data), size));
    if (fchdir(g_home) != 0) fail("cannot go back to the start folder");
    return 0;
}
