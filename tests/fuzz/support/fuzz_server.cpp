/*
 * Runs a whole game server inside a fuzz process, with made-up peers and a clock that moves only
 * when told to, and puts it back to a known state after each input. The constructor builds one
 * generated map, keeps a pristine copy of its columns, and records a snapshot of a populated game
 * for each of two modes. An input runs from begin, which loads a snapshot, through connect,
 * receive, disconnect, map_change and run_frames to end, which checks and restores the map. World
 * changes arrive through on_column, which lists the columns to check, to undo and to pass on to
 * the map transfer's cache.
 */
#include "support/fuzz_server.h"

#include <enet/enet.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/main_loop.h"
#include "core/startup.h"
#include "game/game.h"
#include "net/game_host.h"
#include "net/map_transfer.h"
#include "support/invariants.h"
#include "support/test_map.h"

namespace {

constexpr uint32_t kWorldSeed = 20261215;

// The fixture's world: plains with water along two edges and a channel
// across the middle, a band of rough ground with one-voxel steps, a hill,
// and pillars (cliffs to fall from, towers to dig under). Simple columns
// keep the map transfer's compression cheap.
int fixture_top(int x, int y) {
    // Smaller values are higher ground, and the order of the tests decides overlaps. Water comes
    // first, so the pillar due at x 256, y 128 is lost to the channel, while the one at x 192, y
    // 64 stands at 16 inside the rough band.
    if (y < 24 || y >= 488 || (x >= 250 && x < 262)) return 63;
    if (x % 64 < 4 && y % 64 < 4) return 16;
    if (x >= 160 && x < 240) return 34 + (x / 3 + y / 5) % 7;
    const int d = (x > 330 ? x - 330 : 330 - x) + (y > 256 ? y - 256 : 256 - y);
    // The hill is a diamond, since d adds the distances along x and y. It rises one voxel for
    // every 4 of distance: d = 20 gives 40 - 28 / 4 = 33, and the centre gives 28.
    if (d < 48) return 40 - (48 - d) / 4;
    return 40;
}

// Copying the bytes as they lie in memory gives network byte order on any machine, which is how
// ENet keeps a host address.
uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

constexpr const char* kBanList = "10.0.0.66\t# banned\n";
constexpr const char* kAdminList = "10.0.0.1\t# op\n";

bool write_file(const std::string& path, const char* text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(text, f);
    // Buffered text may reach the disk only at fclose, so its result counts as part of the write.
    return std::fclose(f) == 0;
}

// The lists only grow (ban and admin commands append): a list whose size
// changed is written afresh.
void reset_list(const std::string& path, const char* text) {
    struct stat st;
    // A list that cannot be examined, such as one that is gone, is written again too.
    if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == std::strlen(text)) return;
    if (!write_file(path, text)) invariant_failed("cannot write %s", path.c_str());
}

std::vector<uint8_t> join_request(int team, int weapon, const char* name) {
    std::vector<uint8_t> b(28, 0);
    b[0] = 8;
    b[2] = static_cast<uint8_t>(weapon);
    b[11] = static_cast<uint8_t>(team);
    // At most 15 bytes are copied to offset 12, so byte 27, the last one, stays zero and ends the
    // name however long it is.
    std::memcpy(b.data() + 12, name, std::strlen(name) < 15 ? std::strlen(name) : 15);
    return b;
}

// Everything but the type byte and the fuse, in bytes 4 to 7, stays zero.
std::vector<uint8_t> grenade_throw(float fuse) {
    std::vector<uint8_t> b(32, 0);
    b[0] = 5;
    std::memcpy(b.data() + 4, &fuse, 4);
    return b;
}

// One bit stands for one store word, 32 to a bitmap entry: first = 30 with count = 4 sets bits 30
// and 31 of entry 0 and bits 0 and 1 of entry 1.
void mark_words(ColumnStore& st, uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i) st.bitmap[i >> 5] |= 1u << (i & 31);
}

}  // namespace

// What begin puts back for a mode. Map columns are not in here: both modes share the pristine map,
// which restore_world looks after. A field added here has to be handled in both take and restore,
// or it leaks from one input into the next.
struct FuzzServer::Snapshot {
    Game game;
    Admin admin;
    int32_t player_count = 0;
    int32_t count_changed = 0;
    uint32_t last_kicked_address = 0;
    Clock clock;
    int64_t ticks = 0;
    int64_t calendar_offset = 0;
    int64_t last_second = 0;
    int64_t scheduled_reload = 0;
    int64_t next_count_report = 0;
    uint8_t fog[3] = {};
    Rng rng;
    void* peer_data[kPeers] = {};
    uint32_t peer_address[kPeers] = {};
    PeerState states[kPeers] = {};
};

FuzzServer& FuzzServer::instance() {
    static FuzzServer* f = new FuzzServer();  // lives as long as the process
    return *f;
}

// The order matters: the clock is started before the first world update is timed from it, the
// pristine copy is made once the map is complete, and the modes come last because build_mode calls
// end, which restores the map from that copy.
FuzzServer::FuzzServer() : s_(std::make_unique<Server>()) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/vxg_fuzz_server_XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) invariant_failed("cannot make a temporary folder");
    folder_ = made;
    ban_path_ = folder_ + "/banlist.txt";
    admin_path_ = folder_ + "/adminlist.txt";
    if (!write_file(ban_path_, kBanList) || !write_file(admin_path_, kAdminList))
        invariant_failed("cannot write the lists in %s", folder_.c_str());

    Server& s = *s_;
    s.net.ban_list = ban_path_.c_str();
    s.net.admin_list = admin_path_.c_str();
    s.net.client_checksum = kClientChecksum;
    capture_.context = this;
    capture_.on_peer = on_peer_event;
    s.net.capture = &capture_;

    peers_.reset(new ENetPeer[kPeers]);
    // These peers belong to no ENet host, so nothing else gives their fields a first value.
    std::memset(peers_.get(), 0, sizeof(ENetPeer) * kPeers);

    // Time is read from ticks_, which run_frames advances, so the same input sees the same times
    // on every run.
    s.clock.source.counter = counter;
    s.clock.source.frequency = kTicksPerSecond;
    s.clock.source.calendar = calendar;
    s.clock.source.ctx = this;

    // As start-up does it, with a generated map.
    rng_seed(s.world.rng, kWorldSeed);
    if (!edit_window_allocate(s.world)) invariant_failed("no edit window storage");
    s.edit_window_up = 1;
    global_reset(s);
    clock_start(s.clock);
    s.game.next_world_update_time = s.clock.server_clock + 0.1;
    build_test_map(s.world, fixture_top);  // indexes and sweeps as a load does
    s.last_second = clock_calendar(s.clock);

    // The map transfer's cache (made by its first transfer) watches the
    // world; ours sits in front of it.
    send_map(s, -1);
    // The existing watch is saved before it is replaced: forward_ is now the only way for changes
    // to reach the cache.
    forward_ = s.world.watch;
    s.world.watch.changed = on_column;
    s.world.watch.context = this;

    const ColumnStore& st = s.world.store;
    pristine_table_.reset(new uint32_t[ColumnStore::kColumns]);
    pristine_words_.reset(new uint32_t[ColumnStore::kWords]);
    pristine_bitmap_.reset(new uint32_t[ColumnStore::kBitmapWords]);
    std::memcpy(pristine_table_.get(), st.table.get(), sizeof(uint32_t) * ColumnStore::kColumns);
    std::memcpy(pristine_words_.get(), st.words.get(), sizeof(uint32_t) * ColumnStore::kWords);
    std::memcpy(pristine_bitmap_.get(), st.bitmap.get(), sizeof(uint32_t) * ColumnStore::kBitmapWords);
    pristine_cursor_ = st.cursor;
    pristine_free_words_ = st.free_words;
    // One bit per column, 64 to an entry, keeps touched_ and pending_ free of duplicates without
    // searching them.
    touched_bits_.assign(ColumnStore::kColumns / 64, 0);
    pending_bits_.assign(ColumnStore::kColumns / 64, 0);
    touched_.reserve(4096);

    for (int mode = 0; mode < 2; ++mode) {
        modes_[mode] = std::make_unique<Snapshot>();
        build_mode(mode, *modes_[mode]);
    }
}

// Building the second mode starts from what the first one left. Peers must be Free again here,
// since connect ignores a peer in any other state.
void FuzzServer::clear_slots() {
    Server& s = *s_;
    for (int i = 0; i < kMaxPlayers; ++i) {
        map_transfer_forget(s, i);
        s.game.players[i] = Player{};
    }
    for (int i = 0; i < kPeers; ++i) {
        peers_[i].data = nullptr;
        states_[i] = PeerState::Free;
    }
    s.net.player_count = 0;
    s.net.last_kicked_address = 0;
    s.game.grenade_count = 0;
    s.admin = Admin{};
}

// Players enter through the same connect and message calls that inputs use, so the snapshot is a
// state the server reached itself, apart from the intel's owner, which is set by hand.
void FuzzServer::build_mode(int mode, Snapshot& out) {
    Server& s = *s_;
    clear_slots();
    s.net.max_players = kMaxPlayers;
    rng_seed(s.world.rng, kWorldSeed + 1 + static_cast<uint32_t>(mode));
    install_mode_hooks(s.game, mode);
    s.game.cap_limit = 3;
    s.game.hooks.on_reset(s);

    for (int i = 0; i < kFixturePeers; ++i) connect(i, ipv4(10, 0, 0, static_cast<uint8_t>(i + 1)), kClientChecksum);
    const char* names[4] = {"Op", "Carrier", "Blue", "Dodoz"};
    for (int i = 0; i < 4; ++i) {
        // Peers 0 and 1 ask for team 0, peers 2 and 3 for team 1, with weapons 0, 1, 2 and 0.
        // Fixture peers from 4 on connect but send no join request.
        const auto b = join_request(i / 2, i % 3, names[i]);
        receive(i, b.data(), b.size());
    }
    for (int i = 0; i < kFixturePeers; ++i) {
        if (slot_of_peer(i) != i || (i < 4 && s.game.players[i].team != i / 2))
            invariant_failed("fixture: peer %d did not get slot %d on its team", i, i);
    }
    if (s.game.players[0].is_admin == 0) invariant_failed("fixture: slot 0 is no admin");
    if (mode == 0) s.game.objectives[1].owner = 1;  // team 0's slot 1 carries team 1's intel
    const auto g1 = grenade_throw(2.0f), g2 = grenade_throw(1.0f);
    receive(1, g1.data(), g1.size());
    receive(2, g2.data(), g2.size());
    // Three steps of a sixtieth of a second make about 0.05 seconds, well short of both fuses, so
    // both grenades should still be in flight in the snapshot.
    run_frames(3, kTicksPerSecond / 60);
    if (s.game.grenade_count != 2) invariant_failed("fixture: %d grenades in flight", s.game.grenade_count);
    // The map is restored and transfers are dropped before the snapshot is taken, so the saved
    // game goes with the pristine map.
    end();
    check();
    take(out);
}

void FuzzServer::take(Snapshot& out) const {
    const Server& s = *s_;
    out.game = s.game;
    out.admin = s.admin;
    out.player_count = s.net.player_count;
    out.count_changed = s.net.count_changed;
    out.last_kicked_address = s.net.last_kicked_address;
    out.clock = s.clock;
    out.ticks = ticks_;
    out.calendar_offset = calendar_offset_;
    out.last_second = s.last_second;
    out.scheduled_reload = s.scheduled_reload;
    out.next_count_report = s.next_count_report;
    std::memcpy(out.fog, s.config.fog, sizeof out.fog);
    out.rng = s.world.rng;
    for (int i = 0; i < kPeers; ++i) {
        out.peer_data[i] = peers_[i].data;
        // The port is not saved because connect gives peer i the same port, 40000 + i, each time.
        out.peer_address[i] = peers_[i].address.host;
        out.states[i] = states_[i];
    }
}

void FuzzServer::restore(const Snapshot& in) {
    Server& s = *s_;
    s.game = in.game;
    s.admin = in.admin;
    s.net.player_count = in.player_count;
    s.net.count_changed = in.count_changed;
    s.net.last_kicked_address = in.last_kicked_address;
    s.clock = in.clock;
    // The tick count goes back together with the clock state that was computed from it; restoring
    // one alone would make time jump at the next reading.
    ticks_ = in.ticks;
    calendar_offset_ = in.calendar_offset;
    s.last_second = in.last_second;
    s.scheduled_reload = in.scheduled_reload;
    s.next_count_report = in.next_count_report;
    std::memcpy(s.config.fog, in.fog, sizeof in.fog);
    s.world.rng = in.rng;
    for (int i = 0; i < kPeers; ++i) {
        peers_[i].data = in.peer_data[i];
        peers_[i].address.host = in.peer_address[i];
        states_[i] = in.states[i];
    }
}

// Relies on the previous input having finished with end, as the map columns are not restored here.
// The player limit must leave room for the fixture's peers, which already hold slots: check fails
// on a slot in use at or above the limit.
void FuzzServer::begin(int mode, int player_limit) {
    restore(*modes_[mode != 0 ? 1 : 0]);
    s_->net.max_players = static_cast<uint32_t>(player_limit);
    checked_ = 0;
    sample_seed_ = 0;  // the same input checks the same columns
}

// The changed columns have to be checked before restore_world, which overwrites them and empties
// the list.
void FuzzServer::end() {
    Server& s = *s_;
    world_maintain(s.world);
    check_changed_columns();
    // Nothing is owed to anyone once the input is over.
    for (int i = 0; i < kMaxPlayers; ++i) map_transfer_forget(s, i);
    map_transfer_poll(s);
    restore_world();
    reset_list(ban_path_, kBanList);
    reset_list(admin_path_, kAdminList);
}

void FuzzServer::check_changed_columns() {
    const ColumnStore& st = s_->world.store;
    // Carries on from where the bounded checks in check stopped, this time to the end of the list.
    for (; checked_ < touched_.size(); ++checked_) check_column(s_->world, touched_[checked_]);
    // No two changed columns may share a word.
    spans_.clear();
    for (uint32_t c : touched_) {
        // Table entries count 4-byte words while column_size counts bytes, hence the factor 4 on
        // the way in and the division on the way out. The end is exclusive.
        const uint32_t first = st.table[c];
        spans_.push_back({first, first + static_cast<uint32_t>(column_size(store_bytes(st) + 4u * first) / 4), c});
    }
    std::sort(spans_.begin(), spans_.end(), [](const WordSpan& a, const WordSpan& b) { return a.first < b.first; });
    // With the spans sorted by start, comparing neighbours is enough, because a span that reaches
    // any later one also reaches the next. Words 10 to 13 have end 14, so a neighbour starting at
    // 13 fails and one starting at 14 passes.
    for (size_t i = 1; i < spans_.size(); ++i)
        if (spans_[i].first < spans_[i - 1].end)
            invariant_failed("columns %u and %u share words from %u", spans_[i - 1].column, spans_[i].column,
                             spans_[i].first);
}

void FuzzServer::restore_world() {
    ColumnStore& st = s_->world.store;
    // A cache that never heard of this input's changes still holds the
    // world as it is once restored.
    for (uint32_t c : pending_) pending_bits_[c >> 6] &= ~(uint64_t{1} << (c & 63));
    pending_.clear();
    // The cache needs to hear of the restoration only if it was told of a change during this
    // input.
    const bool tell = forwarded_any_;
    forwarded_any_ = false;
    if (touched_all_) {
        std::memcpy(st.table.get(), pristine_table_.get(), sizeof(uint32_t) * ColumnStore::kColumns);
        std::memcpy(st.words.get(), pristine_words_.get(), sizeof(uint32_t) * ColumnStore::kWords);
        std::memcpy(st.bitmap.get(), pristine_bitmap_.get(), sizeof(uint32_t) * ColumnStore::kBitmapWords);
        if (tell && forward_.changed != nullptr) forward_.changed(forward_.context, -1);
    } else {
        // Free what the changed columns hold now, then put their old bytes
        // back where they were: the columns that did not change never moved.
        for (uint32_t c : touched_) column_release(st, st.table[c]);
        const uint8_t* old = reinterpret_cast<const uint8_t*>(pristine_words_.get());
        for (uint32_t c : touched_) {
            const uint32_t word = pristine_table_[c];
            const int bytes = column_size(old + 4u * word);
            st.table[c] = word;
            std::memcpy(store_bytes(st) + 4u * word, old + 4u * word, static_cast<size_t>(bytes));
            mark_words(st, word, static_cast<uint32_t>(bytes / 4));
            if (tell && forward_.changed != nullptr) forward_.changed(forward_.context, static_cast<int32_t>(c));
        }
    }
    st.cursor = pristine_cursor_;
    st.free_words = pristine_free_words_;  // the bitmap is the pristine one again
    // Clearing just the listed bits costs as much as the input changed, not a pass over the whole
    // map.
    for (uint32_t c : touched_) touched_bits_[c >> 6] &= ~(uint64_t{1} << (c & 63));
    touched_.clear();
    touched_all_ = false;
    checked_ = 0;
}

// A column outside the map's range means that everything may have changed: it is passed on at once
// and makes restore_world copy the whole store. A single column is only noted, as pending until
// the cache is told and as touched until the map is restored.
void FuzzServer::on_column(void* context, int32_t column) {
    FuzzServer& f = *static_cast<FuzzServer*>(context);
    if (column < 0 || static_cast<uint32_t>(column) >= ColumnStore::kColumns) {
        f.touched_all_ = true;
        f.forwarded_any_ = true;
        if (f.forward_.changed != nullptr) f.forward_.changed(f.forward_.context, column);
        return;
    }
    const uint32_t c = static_cast<uint32_t>(column);
    const uint64_t bit = uint64_t{1} << (c & 63);
    // This comes before the touched test, whose early return would otherwise keep a column from
    // becoming pending again when it changes after a forward.
    if ((f.pending_bits_[c >> 6] & bit) == 0) {
        f.pending_bits_[c >> 6] |= bit;
        f.pending_.push_back(c);
    }
    uint64_t& bits = f.touched_bits_[c >> 6];
    if ((bits & bit) != 0) return;
    bits |= bit;
    f.touched_.push_back(c);
}

// Delivers the held-back changes, each column once however often it changed. Clearing its bit lets
// a later change queue it again, and forwarded_any_ makes restore_world report the undoing as
// well.
void FuzzServer::forward_pending() {
    for (uint32_t c : pending_) {
        pending_bits_[c >> 6] &= ~(uint64_t{1} << (c & 63));
        if (forward_.changed != nullptr) forward_.changed(forward_.context, static_cast<int32_t>(c));
        forwarded_any_ = true;
    }
    pending_.clear();
}

void FuzzServer::on_peer_event(void* context, ENetPeer* peer, int action, uint32_t) {
    FuzzServer& f = *static_cast<FuzzServer*>(context);
    const ptrdiff_t i = peer - f.peers_.get();
    if (i < 0 || i >= kPeers) invariant_failed("the server reset or refused a peer it was never given");
    // A reset peer is gone at once; a refused one gets its disconnect event later.
    f.states_[i] = action == kPeerReset ? PeerState::Free : PeerState::Closing;
}

int64_t FuzzServer::counter(void* context) { return static_cast<FuzzServer*>(context)->ticks_; }

int64_t FuzzServer::calendar(void* context) {
    const FuzzServer& f = *static_cast<FuzzServer*>(context);
    // Whole seconds only: two and a half seconds of ticks add 2.
    return kCalendarStart + f.ticks_ / kTicksPerSecond + f.calendar_offset_;
}

// Gives a slot only when both sides agree: the peer leads to the slot, and the slot is in use and
// points back to this peer. Otherwise the result is -1.
int FuzzServer::slot_of_peer(int i) const {
    const ENetPeer& p = peers_[i];
    const int id = player_of_peer(&p);
    if (id < 0 || id >= kMaxPlayers) return -1;
    const Player& pl = s_->game.players[id];
    return pl.in_use != 0 && pl.peer == &p ? id : -1;
}

void FuzzServer::connect(int i, uint32_t address, uint32_t connect_data) {
    if (i < 0 || i >= kPeers || states_[i] != PeerState::Free) return;
    ENetPeer* p = &peers_[i];
    p->address.host = address;
    p->address.port = static_cast<uint16_t>(40000 + i);
    // Set before the server is called, because the server may refuse or reset the peer during that
    // call, and on_peer_event's new state must not be overwritten afterwards.
    states_[i] = PeerState::Connected;
    forward_pending();  // the transfer of this connection must see the map as it is
    on_client_connect(*s_, p, connect_data);
}

// Accepts Closing peers as well as Connected ones, which is how a refused peer finally becomes
// Free and can connect again.
void FuzzServer::disconnect(int i) {
    if (i < 0 || i >= kPeers || states_[i] == PeerState::Free) return;
    on_client_disconnect(*s_, &peers_[i]);
    states_[i] = PeerState::Free;
}

void FuzzServer::receive(int i, const uint8_t* data, size_t length) {
    // A peer that is Closing can send nothing more; its packets are dropped here.
    if (i < 0 || i >= kPeers || states_[i] != PeerState::Connected) return;
    ENetPacket* packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
    if (packet == nullptr) invariant_failed("no memory for a packet");
    dispatch_message(*s_, &peers_[i], packet);
}

void FuzzServer::map_change() {
    Server& s = *s_;
    forward_pending();  // the new transfer must see the map as it is
    global_reset(s);
    s.game.hooks.on_reset(s);
    send_map(s, -1);
    send_game_state(s, -1);
}

int FuzzServer::run_frames(int passes, int64_t step) {
    Server& s = *s_;
    int frames = 0;
    for (int n = 0; n < passes; ++n) {
        ticks_ += step;
        clock_read(s.clock);
        s.clock.frame_dt = static_cast<float>(std::fabs(s.clock.server_clock - s.clock.last_frame_time));
        // A pass too short for a frame is skipped, but its ticks stay counted, so short steps add
        // up until a frame is due. The result can therefore be smaller than passes.
        if (s.clock.frame_dt < kFrameTime) continue;
        run_frame(s);
        ++frames;
        check(false);
    }
    return frames;
}

void FuzzServer::check(bool columns) {
    const Server& s = *s_;
    check_game(s);
    check_peers(s, peers_.get(), kPeers);
    const int limit = static_cast<int>(s.net.max_players < kMaxPlayers ? s.net.max_players : kMaxPlayers);
    for (int id = 0; id < kMaxPlayers; ++id) {
        const Player& p = s.game.players[id];
        if (p.in_use == 0) continue;
        if (id >= limit) invariant_failed("slot %d in use with a player limit of %d", id, limit);
        // A slot in use may have no peer; if it has one, it must be one of ours and still
        // Connected, so a refused peer may not keep its slot.
        if (p.peer != nullptr) {
            const ptrdiff_t i = p.peer - peers_.get();
            if (i < 0 || i >= kPeers) invariant_failed("slot %d holds a peer nobody connected", id);
            if (states_[i] != PeerState::Connected)
                invariant_failed("slot %d held by peer %td that is no longer connected", id, i);
        }
    }
    for (int i = 0; i < kPeers; ++i)
        if (states_[i] == PeerState::Free && peers_[i].data != nullptr)
            invariant_failed("peer %d is gone but its user data still names a slot", i);
    if (!columns) return;
    // The seed moves on with each check, so that successive checks sample differently, and begin
    // sets it back to 0.
    check_column_sample(s.world, sample_seed_++, 16);
    // The columns changed since the last check, a bounded number per check.
    size_t n = 0;
    // With 600 columns waiting, three checks take 256, 256 and 88; what remains at the end of an
    // input is left to check_changed_columns.
    for (; checked_ < touched_.size() && n < 256; ++checked_, ++n) check_column(s.world, touched_[checked_]);
}

// The index is used as given, so it must lie between 0 and kPeers - 1.
ENetPeer* FuzzServer::peer(int i) { return &peers_[static_cast<size_t>(i)]; }
