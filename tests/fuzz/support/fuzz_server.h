#pragma once
// A server for fuzz targets, built once per process and put back into the
// same state before every input:
// - the capture seam is set, so nothing reaches ENet; peers are stand-in
//   records whose connection state is kept here the way ENet would;
// - the clock and the calendar are injected (the calendar follows the clock,
//   plus whatever an input skips ahead);
// - ban and admin lists live in a private temporary folder (10.0.0.1 is an
//   admin, 10.0.0.66 is banned), written afresh after an input added to them;
// - a 512 x 512 world of simple columns (see fixture_top); what an input changes in it is
//   undone column by column at the end of the input;
// - per game mode (capture the flag, territory control) a game with five
//   connections: slots 0 and 1 on team 0, 2 and 3 on team 1 (slot 0 an
//   admin), slot 4 connected but not joined; two grenades in flight; in
//   capture the flag slot 1 carries the intel of team 1.
// The map transfer runs without its worker thread, as in the handler tests:
// compressing happens at once in the frame that asks for it, so a run is
// the same every time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/server.h"

typedef struct _ENetPeer ENetPeer;

class FuzzServer {
public:
    static constexpr int kPeers = 40;
    static constexpr int kFixturePeers = 5;      // peers 0..4 hold slots 0..4 at the start
    static constexpr int64_t kTicksPerSecond = 1000000;
    static constexpr uint32_t kClientChecksum = 0x5EEDC0DEu;
    enum class PeerState : uint8_t { Free, Connected, Closing };

    // The one instance of the process (built at the first call).
    static FuzzServer& instance();

    Server& server() { return *s_; }

    // Starts an input: the fixture's state for the mode (0 capture the flag,
    // 1 territory control) with the given player limit (1..32).
    void begin(int mode, int player_limit);
    // Ends it: the world maintenance a next frame would do, a check of every
    // column the input changed, then the world and the map transfer put back
    // as they were.
    void end();

    // The events of the game host, as service_game_host hands them over.
    // Each ignores what ENet would never report (a connect on a peer that is
    // connected, traffic from a peer that is not).
    void connect(int peer, uint32_t address, uint32_t connect_data);
    void disconnect(int peer);
    void receive(int peer, const uint8_t* data, size_t length);
    // Main-loop passes: the clock moves `step` ticks, and a frame runs when
    // the frame rule lets it (as main_loop_pass does, minus console and
    // sleep). Checks the game after each frame; returns frames run.
    int run_frames(int passes, int64_t step);
    // Skips the calendar ahead without moving the clock.
    void advance_calendar(int64_t seconds) { calendar_offset_ += seconds; }
    // A map change as the scheduled reload makes it, with the same map:
    // every slot back on no team, the mode laid out anew, the map and the
    // game state to every connected client.
    void map_change();

    ENetPeer* peer(int i);
    PeerState peer_state(int i) const { return states_[static_cast<size_t>(i)]; }
    // Slot of a peer's connection, or -1.
    int slot_of_peer(int i) const;

    // Every invariant: the game, the peers and, with `columns`, a sample of
    // columns and the columns changed since the last check (frames check
    // without, the records of an input with).
    void check(bool columns = true);

    // Columns the current input changed, in the order first changed.
    const std::vector<uint32_t>& touched() const { return touched_; }
    const std::string& folder() const { return folder_; }

private:
    struct Snapshot;

    FuzzServer();
    void build_mode(int mode, Snapshot& out);
    void take(Snapshot& out) const;
    void restore(const Snapshot& in);
    void restore_world();
    void forward_pending();
    // Every column the input changed: well formed, and no two sharing words.
    void check_changed_columns();
    void clear_slots();
    static void on_column(void* context, int32_t column);
    static void on_peer_event(void* context, ENetPeer* peer, int action, uint32_t data);
    static int64_t counter(void* context);
    static int64_t calendar(void* context);

    std::unique_ptr<Server> s_;
    NetCapture capture_;
    std::string folder_, ban_path_, admin_path_;
    std::unique_ptr<ENetPeer[]> peers_;  // kPeers records, never given to ENet
    PeerState states_[kPeers] = {};

    int64_t ticks_ = 0;
    int64_t calendar_offset_ = 0;
    static constexpr int64_t kCalendarStart = 1700000000;

    // World undo: pristine copies and the changed columns.
    std::unique_ptr<uint32_t[]> pristine_table_, pristine_words_, pristine_bitmap_;
    int32_t pristine_cursor_ = 0;
    uint32_t pristine_free_words_ = 0;
    // The map transfer's watch. It is told of changes only when it can act
    // on them -- before a connection, whose transfer reads its cache -- so an
    // input that changes the world and connects nobody costs no compressing
    // of the restored columns later. Its cache never differs from the world
    // when a transfer reads it.
    ColumnWatch forward_;
    std::vector<uint32_t> pending_;  // changed since last told
    std::vector<uint64_t> pending_bits_;
    bool forwarded_any_ = false;     // told of anything this input
    std::vector<uint32_t> touched_;
    std::vector<uint64_t> touched_bits_;
    bool touched_all_ = false;
    size_t checked_ = 0;  // touched columns already checked
    struct WordSpan {
        uint32_t first, end, column;
    };
    std::vector<WordSpan> spans_;
    uint32_t sample_seed_ = 0;

    std::unique_ptr<Snapshot> modes_[2];
};
