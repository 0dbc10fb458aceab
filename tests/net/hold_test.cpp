// The hold of a loading client on its own: which packets replace older ones,
// what is replayed in which order, and what counts against the limit.
#include "net/hold.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "net/messages.h"

namespace {

// Packets named by short tokens, each with a serial of its own in its bytes:
//   W7  WorldUpdate (unsequenced, 772 bytes)
//   P7  position correction (unsequenced, 16 bytes)
//   K3.7  key relay of player 3 (reliable, 8 bytes)
//   C7  chat line (reliable)
//   R7  a 772-byte message of id 2 sent reliably: no WorldUpdate as sent
//   -   (in a sequence) the front item goes out
class Packets {
public:
    ~Packets() {
        for (auto& [name, p] : made_) enet_packet_destroy(p);
    }

    // The test keeps a reference of its own, so a packet the hold gives up
    // stays readable (and its address unique) until the end.
    ENetPacket* get(const std::string& name) {
        auto found = made_.find(name);
        if (found != made_.end()) return found->second;
        ENetPacket* p = make(name);
        p->referenceCount = 1;
        made_[name] = p;
        names_[p] = name;
        return p;
    }
    const std::string& name_of(const ENetPacket* p) { return names_[p]; }
    // True when the hold has given back every reference it took.
    bool all_given_back() const {
        for (const auto& [name, p] : made_)
            if (p->referenceCount != 1) return false;
        return true;
    }

private:
    static ENetPacket* make(const std::string& name) {
        const char kind = name[0];
        const int serial = std::stoi(name.substr(name.find_first_of("0123456789")));
        std::vector<uint8_t> b;
        uint32_t flags = kDeliveryReliable;
        switch (kind) {
            case 'W':
            case 'R':
                b.assign(WorldUpdateMsg::kSize, 0);
                b[0] = kMsgWorldUpdate;
                flags = kind == 'W' ? kDeliveryUnsequenced : kDeliveryReliable;
                break;
            case 'P':
                b.assign(PlayerPositionMsg::kSize, 0);
                b[0] = kMsgPlayerPosition;
                flags = kDeliveryUnsequenced;
                break;
            case 'K': {
                b.assign(InputStateMsg::kSize, 0);
                b[0] = kMsgInputState;
                b[1] = static_cast<uint8_t>(std::stoi(name.substr(1)));
                const int keys = std::stoi(name.substr(name.find('.') + 1));
                std::memcpy(&b[4], &keys, 4);
                return enet_packet_create(b.data(), b.size(), flags);
            }
            default:
                b.assign(10, 0);
                b[0] = kMsgChatMessage;
                break;
        }
        std::memcpy(&b[4], &serial, 4);
        return enet_packet_create(b.data(), b.size(), flags);
    }

    std::map<std::string, ENetPacket*> made_;
    std::map<const ENetPacket*, std::string> names_;
};

// Offers a packet as the fan-out does: with a reference for the hold.
bool offer(Hold& h, ENetPacket* p) {
    HoldItem it;
    it.packet = p;
    it.subject = static_cast<int16_t>(hold_subject(p->data, p->dataLength, p->flags));
    p->referenceCount += 1;
    if (hold_push(h, it)) return true;
    p->referenceCount -= 1;
    return false;
}

// Takes the front item off, giving back the hold's reference; its name.
std::string take(Hold& h, Packets& packets) {
    HoldItem* it = hold_front(h);
    if (it == nullptr) return "";
    std::string name = it->packet != nullptr ? packets.name_of(it->packet) : "stream" + std::to_string(it->stream);
    if (it->packet != nullptr) it->packet->referenceCount -= 1;
    hold_pop(h);
    return name;
}

std::vector<std::string> tokens(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

// Plays a sequence and returns everything sent, in order: what went out
// in between (at each "-") and then whatever was still held.
std::string replay(const std::string& sequence, int* kept_at_end = nullptr) {
    Packets packets;
    auto h = std::make_unique<Hold>();
    std::string sent;
    auto out = [&](const std::string& name) { sent += (sent.empty() ? "" : " ") + name; };
    for (const std::string& t : tokens(sequence)) {
        if (t == "-") out(take(*h, packets));
        else EXPECT_TRUE(offer(*h, packets.get(t))) << t;
    }
    if (kept_at_end != nullptr) *kept_at_end = h->kept;
    while (hold_front(*h) != nullptr) out(take(*h, packets));
    return sent;
}

}  // namespace

TEST(HoldSubject, OnlyPacketsCarryingTheWholeOfAStateHaveOne) {
    struct Case {
        const char* what;
        uint8_t id;
        size_t length;
        uint32_t flags;
        uint8_t byte1;
        int subject;
    } cases[] = {
        {"WorldUpdate", kMsgWorldUpdate, WorldUpdateMsg::kSize, kDeliveryUnsequenced, 0, kHoldWorldUpdate},
        {"id 2 sent reliably", kMsgWorldUpdate, WorldUpdateMsg::kSize, kDeliveryReliable, 0, kHoldNoSubject},
        {"id 2 of another length", kMsgWorldUpdate, 100, kDeliveryUnsequenced, 0, kHoldNoSubject},
        {"position correction", kMsgPlayerPosition, PlayerPositionMsg::kSize, kDeliveryUnsequenced, 0,
         kHoldCorrection},
        {"id 0 sent reliably", kMsgPlayerPosition, PlayerPositionMsg::kSize, kDeliveryReliable, 0, kHoldNoSubject},
        {"key relay of player 0", kMsgInputState, InputStateMsg::kSize, kDeliveryReliable, 0, kHoldKeysOfPlayer},
        {"key relay of player 31", kMsgInputState, InputStateMsg::kSize, kDeliveryReliable, 31,
         kHoldKeysOfPlayer + 31},
        {"key relay naming no slot", kMsgInputState, InputStateMsg::kSize, kDeliveryReliable, 32, kHoldNoSubject},
        {"id 3 of another length", kMsgInputState, 7, kDeliveryReliable, 0, kHoldNoSubject},
        {"block action", kMsgBlockAction, BlockActionMsg::kSize, kDeliveryReliable, 0, kHoldNoSubject},
        {"tool change", kMsgToolChange, 3, kDeliveryReliable, 0, kHoldNoSubject},
        {"chat line", kMsgChatMessage, 10, kDeliveryReliable, 0, kHoldNoSubject},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b(c.length, 0);
        b[0] = c.id;
        if (c.length > 1) b[1] = c.byte1;
        EXPECT_EQ(hold_subject(b.data(), b.size(), c.flags), c.subject) << c.what;
    }
    EXPECT_EQ(hold_subject(nullptr, 0, kDeliveryUnsequenced), kHoldNoSubject);
}

// What a loading client is sent after its map, for what was sent to it
// while it loaded.
TEST(Hold, ReplaysTheNewestOfEachStateAndEverythingElseInOrder) {
    struct Case {
        const char* what;
        const char* sent_while_loading;
        const char* replayed;
        int kept;
    } cases[] = {
        {"many WorldUpdates: the newest", "W1 W2 W3 W4 W5", "W5", 1},
        {"reliable messages keep their order around them", "C1 W1 C2 W2 C3 W3", "C1 C2 C3 W3", 4},
        {"the newest WorldUpdate keeps its own place", "W1 C1 W2 C2", "C1 W2 C2", 3},
        {"key relays: the newest of each player", "K3.1 K4.1 K3.2 C1 K4.2 K3.3", "C1 K4.2 K3.3", 3},
        {"corrections: the newest", "P1 W1 P2 W2 P3", "W2 P3", 2},
        {"reliable messages are all kept", "C1 C2 C3 C4", "C1 C2 C3 C4", 4},
        {"an id-2 message sent reliably is kept", "R1 W1 R2 W2", "R1 R2 W2", 3},
        {"what went out is not taken back", "W1 - W2 W3", "W1 W3", 1},
        {"a dropped place at the front is passed over", "W1 C1 W2 - C2", "C1 W2 C2", 2},
    };
    for (const Case& c : cases) {
        int kept = -1;
        EXPECT_EQ(replay(c.sent_while_loading, &kept), c.replayed) << c.what;
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

// The limit counts what is owed: a client sent a thousand chat lines among
// thousands of WorldUpdates and key relays is still within it; one line more
// than the limit is not.
TEST(Hold, TheLimitCountsOnlyWhatIsStillOwed) {
    Packets packets;
    auto h = std::make_unique<Hold>();
    const int players = 20;
    const int lines = kHoldLimit - 1 - players;  // one WorldUpdate and one relay per player stay
    std::vector<std::string> expected;
    for (int i = 0; i < lines; ++i) {
        const std::string line = "C" + std::to_string(i);
        ASSERT_TRUE(offer(*h, packets.get(line)));
        expected.push_back(line);
    }
    const int last = 2999;
    for (int n = 0; n <= last; ++n) {
        ASSERT_TRUE(offer(*h, packets.get("W" + std::to_string(n))));
        ASSERT_TRUE(offer(*h, packets.get("K" + std::to_string(n % players) + "." + std::to_string(n))));
    }
    EXPECT_EQ(h->kept, kHoldLimit);
    // Full: a newer state still takes the older one's count; anything else is refused.
    EXPECT_TRUE(offer(*h, packets.get("W999999")));
    EXPECT_TRUE(offer(*h, packets.get("K5.999999")));
    EXPECT_FALSE(offer(*h, packets.get("C999999")));
    EXPECT_FALSE(offer(*h, packets.get("K" + std::to_string(players) + ".1")));  // a player not held yet
    EXPECT_EQ(h->kept, kHoldLimit);

    // The relays still held are each player's last, in the order they were sent.
    for (int n = last - players + 1; n <= last; ++n)
        if (n % players != 5) expected.push_back("K" + std::to_string(n % players) + "." + std::to_string(n));
    expected.push_back("W999999");
    expected.push_back("K5.999999");
    std::vector<std::string> replayed;
    for (std::string name = take(*h, packets); !name.empty(); name = take(*h, packets)) replayed.push_back(name);
    EXPECT_EQ(replayed, expected);
    EXPECT_EQ(h->kept, 0);
    EXPECT_TRUE(packets.all_given_back());
}

// Against a plain model (a list from which an older packet of the same state
// is erased), over random traffic with items going out now and then and the
// dropped places closed up many times over.
TEST(Hold, MatchesAPlainListOverLongRandomTraffic) {
    Packets packets;
    auto h = std::make_unique<Hold>();
    std::vector<std::string> model;
    std::vector<int> model_subject;
    std::mt19937 rng(7);
    int serial = 0;
    std::vector<std::string> sent, expected;
    for (int step = 0; step < 60000; ++step) {
        const int r = static_cast<int>(rng() % 100);
        if (r < 8) {
            if (!model.empty()) {
                expected.push_back(model.front());
                model.erase(model.begin());
                model_subject.erase(model_subject.begin());
            }
            const std::string name = take(*h, packets);
            if (!name.empty()) sent.push_back(name);
            continue;
        }
        std::string name;
        if (r < 40) name = "W" + std::to_string(serial);
        else if (r < 45) name = "P" + std::to_string(serial);
        else if (r < 85) name = "K" + std::to_string(rng() % 32) + "." + std::to_string(serial);
        else name = "C" + std::to_string(serial);
        ++serial;
        ENetPacket* p = packets.get(name);
        const int subject = hold_subject(p->data, p->dataLength, p->flags);
        size_t older = model.size();
        for (size_t i = 0; subject >= 0 && i < model.size(); ++i)
            if (model_subject[i] == subject) older = i;
        const bool fits = model.size() - (older < model.size() ? 1 : 0) < static_cast<size_t>(kHoldLimit);
        ASSERT_EQ(offer(*h, p), fits) << "step " << step;
        if (!fits) continue;
        if (older < model.size()) {
            model.erase(model.begin() + static_cast<long>(older));
            model_subject.erase(model_subject.begin() + static_cast<long>(older));
        }
        model.push_back(name);
        model_subject.push_back(subject);
        ASSERT_EQ(h->kept, static_cast<int>(model.size())) << "step " << step;
    }
    for (std::string name = take(*h, packets); !name.empty(); name = take(*h, packets)) sent.push_back(name);
    expected.insert(expected.end(), model.begin(), model.end());
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(packets.all_given_back());
}

// A stream item is owed like a packet and never replaced.
TEST(Hold, StreamsAreKeptInTheirPlace) {
    Packets packets;
    auto h = std::make_unique<Hold>();
    HoldItem stream;
    stream.stream = 3;
    stream.subject = kHoldWorldUpdate;  // ignored: only packets have a subject
    ASSERT_TRUE(offer(*h, packets.get("W1")));
    ASSERT_TRUE(hold_push(*h, stream));
    ASSERT_TRUE(offer(*h, packets.get("W2")));
    ASSERT_TRUE(hold_push(*h, stream));
    EXPECT_EQ(h->kept, 3);
    EXPECT_EQ(take(*h, packets), "stream3");
    EXPECT_EQ(take(*h, packets), "W2");
    EXPECT_EQ(take(*h, packets), "stream3");
    EXPECT_EQ(take(*h, packets), "");
}
