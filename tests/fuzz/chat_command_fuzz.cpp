// Players' chat commands: a sequence of typed lines from different players on
// a server with a few of them, the calendar moving between lines so that vote
// kicks start, collect votes, time out and lose their target or voters.
//
// The input is text, one step per line:
//   <n>:<text>   player n (0..31) types <text> (usually "/..."); the speaker
//                stays for following lines without a number
//   <text>       the last speaker types <text>
//   +<s>         the calendar moves on s seconds and the vote time-out runs,
//                as in a frame
//   -<n>         player n disconnects (the game host's disconnect path)
//   *<t>         a client connects into the first free slot; t = 0 or 1 joins
//                that team, anything else stays unjoined
//   !<n>         player n is removed as kicked, as a flood kick does
#include <enet/enet.h>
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
#include "net/messages.h"
#include "net/net.h"

namespace {

constexpr int64_t kStartSecond = 1700000000;
constexpr int kVoteSeconds = 30;

struct Fixture {
    std::unique_ptr<Server> s = std::make_unique<Server>();
    NetCapture capture;
    ENetPeer peers[kMaxPlayers];
    std::string folder, ban, admins;
    int64_t now = kStartSecond;

    Fixture() {
        char tmpl[] = "/tmp/vxg_fuzz_chat_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        folder = tmpl;
        ban = folder + "/banlist.txt";
        admins = folder + "/adminlist.txt";
        s->net.ban_list = ban.c_str();
        s->net.admin_list = admins.c_str();
        capture.context = this;
        capture.on_send = on_send;
        s->net.capture = &capture;
        s->clock.source.ctx = this;
        s->clock.source.calendar = [](void* ctx) { return static_cast<Fixture*>(ctx)->now; };
    }

    ~Fixture() {
        unlink(ban.c_str());
        unlink(admins.c_str());
        rmdir(folder.c_str());
    }

    static void on_send(void*, int receiver, const uint8_t* data, size_t length, uint32_t);

    // Player n's slot as a client that connected (and joined `team` >= 0).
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
        peer.roundTripTime = 20u + static_cast<uint32_t>(id);
        peer.data = &p.id;
        p.peer = &peer;
        sv.net.player_count += 1;
    }

    void reset() {
        Server& sv = *s;
        sv.admin = Admin{};
        sv.net.player_count = 0;
        sv.net.last_kicked_address = 0;
        now = kStartSecond;
        for (int id = 0; id < kMaxPlayers; ++id) {
            sv.game.players[id] = Player{};
            std::memset(&peers[id], 0, sizeof peers[id]);
        }
        // Both teams, unjoined players, admins among each.
        occupy(0, 0, 1);
        occupy(1, 1, 0);
        occupy(2, 0, 0);
        occupy(3, -1, 0);
        occupy(4, 1, 0);
        occupy(5, -1, 1);
        occupy(6, 0, 0);
        // The lists grow with every ban and admin command: start empty.
        truncate(ban.c_str(), 0);
        truncate(admins.c_str(), 0);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

[[noreturn]] void fail(const char* what, int a = 0, int b = 0) {
    std::fprintf(stderr, "chat_command invariant broken: %s (%d, %d)\n", what, a, b);
    std::abort();
}

// Every chat line the server sends is its own well-formed line.
void Fixture::on_send(void*, int receiver, const uint8_t* data, size_t length, uint32_t) {
    if (receiver != kAllConnected && (receiver < 0 || receiver >= kMaxPlayers)) fail("send to no one", receiver);
    if (length == 0) fail("empty send");
    if (data[0] == kMsgChatMessage) {
        if (length < 4 || length > ChatMessageMsg::kSize) fail("chat line length", static_cast<int>(length));
        if (data[1] != kNoPlayer || data[2] != 3) fail("server line header", data[1], data[2]);
        if (data[length - 1] != 0 || std::memchr(data + 3, 0, length - 3) != data + length - 1)
            fail("chat line not ended by its only zero byte", static_cast<int>(length));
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
    if (a.vote_target == -1) return;
    if (a.vote_deadline < f.now || a.vote_deadline > f.now + kVoteSeconds) fail("vote deadline", static_cast<int>(a.vote_deadline - f.now));
    for (int i = 0; i < a.voter_count; ++i) {
        const int v = a.voters[i];
        if (v == kVoterGone) continue;  // left; the vote stays
        if (v < 0 || v >= kMaxPlayers || !s.game.players[v].in_use) fail("voter not in a slot", i, v);
        for (int j = 0; j < i; ++j)
            if (a.voters[j] == v) fail("voter twice", v);
    }
}

// A number at the start of `text` (at most two digits), taken modulo 32.
int player_number(const char*& text) {
    int n = 0, digits = 0;
    while (digits < 2 && *text >= '0' && *text <= '9') {
        n = n * 10 + (*text - '0');
        ++text;
        ++digits;
    }
    return n % kMaxPlayers;
}

void type_line(Server& s, int player, const char* text, size_t length) {
    // As the chat handler reads it off the wire: the text ends with a zero byte.
    uint8_t wire[ChatMessageMsg::kSize] = {kMsgChatMessage, static_cast<uint8_t>(player), 1};
    if (length > ChatMessageMsg::kSize - 4) length = ChatMessageMsg::kSize - 4;
    std::memcpy(wire + 3, text, length);
    ChatMessageMsg m;
    if (!read_message(wire, 3 + length + 1, m)) return;
    m.player_id = static_cast<uint8_t>(player);
    if (m.text[0] == '/') chat_command(s, player, m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& f = fixture();
    f.reset();
    Server& s = *f.s;
    check(f);
    const std::string input(reinterpret_cast<const char*>(data), size);
    int speaker = 0;
    size_t start = 0;
    for (int step = 0; step < 64 && start < input.size(); ++step) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        const char* p = line.c_str();
        switch (line.empty() ? 0 : line[0]) {
        case '+': {
            ++p;
            int seconds = 0;
            for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i, ++p) seconds = seconds * 10 + (*p - '0');
            f.now += seconds;
            vote_check_timeout(s, clock_calendar(s.clock));
            break;
        }
        case '-': {
            ++p;
            const int id = player_number(p);
            if (s.game.players[id].in_use) on_client_disconnect(s, s.game.players[id].peer);
            break;
        }
        case '!': {
            ++p;
            remove_player(s, player_number(p), 1);
            break;
        }
        case '*': {
            int slot = 0;
            while (slot < kMaxPlayers && s.game.players[slot].in_use) ++slot;
            if (slot < kMaxPlayers) f.occupy(slot, line.size() > 1 && (line[1] == '0' || line[1] == '1') ? line[1] - '0' : -1, 0);
            break;
        }
        default: {
            if (*p >= '0' && *p <= '9') {
                speaker = player_number(p);
                if (*p == ':') ++p;
            }
            if (s.game.players[speaker].in_use) type_line(s, speaker, p, line.size() - static_cast<size_t>(p - line.c_str()));
            break;
        }
        }
        check(f);
    }
    return 0;
}
