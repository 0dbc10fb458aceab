// The operator's console: any typed line, on a server with a few players.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "admin/admin.h"
#include "core/server.h"
#include "game/player_ops.h"

namespace {

struct Fixture {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    NetCapture capture;  // nothing reaches a socket
    std::string folder;

    Fixture() {
        char tmpl[] = "/tmp/vxg_fuzz_console_XXXXXX";
        folder = mkdtemp(tmpl);
        static std::string ban, admins;
        ban = folder + "/banlist.txt";
        admins = folder + "/adminlist.txt";
        s->net.ban_list = ban.c_str();
        s->net.admin_list = admins.c_str();
        s->net.capture = &capture;
    }

    void reset() {
        Server& sv = *s;
        sv.admin = Admin{};
        sv.scheduled_reload = 0;
        sv.net.player_count = 0;
        for (int id = 0; id < kMaxPlayers; ++id) sv.game.players[id] = Player{};
        for (int id = 0; id < 4; ++id) {
            Player& p = sv.game.players[id];
            p.in_use = 1;
            p.id = id;
            const int team = id == 3 ? -1 : id % 2;
            p.team = team;
            if (team >= 0) init_player(p, id, team, 0, 2, 0, 0x7F7F7F, "p");
            sv.net.player_count += 1;
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    f.reset();
    // Up to three lines per input, split at the newline as the console does.
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (int n = 0; n < 3 && start <= text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        console_execute_line(*f.s, line.c_str());
        for (const Player& p : f.s->game.players) {
            if (p.team < -1 || p.team > 1) std::abort();
        }
        if (f.s->net.player_count < 0 || f.s->net.player_count > kMaxPlayers) std::abort();
        start = end + 1;
    }
    return 0;
}
