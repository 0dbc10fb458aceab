// Chat commands as a player types them: help, ping, the vote kick and the
// admins' commands. Replies and announcements are server chat lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin_test_support.h"
#include "net/game_host.h"

using admintest::AdminServer;
using nettest::Event;

namespace {

ChatMessageMsg chat(const std::string& text) {
    ChatMessageMsg m;
    m.kind = 1;
    // At most one byte less than the field is copied, which leaves its last byte for the closing
    // zero.
    std::memcpy(m.text, text.data(), std::min(text.size(), sizeof m.text - 1));
    return m;
}

// Calls the command handler directly, as if the message had already arrived from that player.
void say(AdminServer& a, int player, const std::string& text) { chat_command(*a.s, player, chat(text)); }

// Server chat lines sent, as "<receiver>:<text>" (receiver -1: everyone).
std::vector<std::string> lines(const AdminServer& a) {
    std::vector<std::string> out;
    for (const Event& e : a.rec->sends()) {
        // Other message types are skipped, so an empty result does not mean that nothing was sent;
        // tests that need silence look at the recorder's events instead.
        if (e.id() != kMsgChatMessage) continue;
        const ChatMessageMsg m = nettest::read_as<ChatMessageMsg>(e);
        EXPECT_EQ(m.player_id, 255);
        EXPECT_EQ(m.kind, 3);
        // The packet is the text plus exactly four bytes, so the unused rest of the text field is
        // not sent.
        EXPECT_EQ(e.bytes.size(), 4 + std::strlen(m.text));
        EXPECT_NE(e.flags & kDeliveryReliable, 0u);
        out.push_back(std::to_string(e.receiver) + ":" + m.text);
    }
    return out;
}

using Lines = std::vector<std::string>;

// A clock that stands still until a test writes `now`, which makes deadlines exact.
struct FakeCalendar {
    int64_t now = 1700000000;
};

// The server keeps a pointer to `c`, so the calendar must live as long as the server may read its
// clock.
void use_calendar(Server& s, FakeCalendar& c) {
    s.clock.source.ctx = &c;
    s.clock.source.calendar = [](void* ctx) { return static_cast<FakeCalendar*>(ctx)->now; };
}

}  // namespace

TEST(VoteKick, VotesNeededAreFortyPercentOfTheSlotsButAtLeastTwo) {
    for (int players = 1; players <= 32; ++players) {
        const int expected = std::max(2, players * 2 / 5);
        EXPECT_EQ(votes_needed(players), expected) << players;
    }
    // Fixed values beside the formula show where the rounding steps fall: 7 * 2 / 5 is 2, 8 gives
    // 3, 9 still gives 3 and 10 gives 4.
    EXPECT_EQ(votes_needed(7), 2);
    EXPECT_EQ(votes_needed(8), 3);
    EXPECT_EQ(votes_needed(9), 3);
    EXPECT_EQ(votes_needed(10), 4);
    EXPECT_EQ(votes_needed(32), 12);
}

TEST(VoteKick, FiveVotersKickWithTwoVotesAndEachCountsOnce) {
    AdminServer a;
    FakeCalendar cal;
    use_calendar(*a.s, cal);
    // Five slots need max(2, 5 * 2 / 5) = 2 votes. Slot 4 has no team and slot 2 has a name that
    // can be recognised in the announcement.
    for (int id = 0; id < 5; ++id) a.add(id, id == 4 ? -1 : 0, id == 2 ? "Target" : nullptr);

    say(a, 4, "/votekick 2");  // a player without a team may start it
    EXPECT_EQ(lines(a), (Lines{"-1:T90 Target"}));
    EXPECT_EQ(a.s->admin.vote_target, 2);
    EXPECT_EQ(a.s->admin.vote_deadline, cal.now + 30);
    a.rec->clear();

    say(a, 1, "/votekick 3");  // one vote at a time
    EXPECT_TRUE(a.rec->events.empty());
    say(a, 4, "/y");  // the starter may vote too
    // Starting the vote did not count as voting for it: after this first vote one more is still
    // needed.
    EXPECT_EQ(lines(a), (Lines{"-1:T45 1"}));
    a.rec->clear();
    say(a, 4, "/yes");  // the second vote of the same player is not counted or answered
    EXPECT_TRUE(a.rec->events.empty());
    EXPECT_EQ(a.s->game.players[2].in_use, 1);

    say(a, 0, "/y");
    EXPECT_EQ(a.s->game.players[2].in_use, 0);
    EXPECT_EQ(a.s->net.last_kicked_address, nettest::ipv4(10, 0, 0, 3));
    EXPECT_EQ(a.s->admin.vote_target, -1);
    // The deciding vote is not announced with a count; the kick produces no chat line.
    EXPECT_TRUE(lines(a).empty());

    // The kick left other messages in the recorder, which would hide whether the next command is
    // silent.
    a.rec->clear();
    say(a, 1, "/y");  // no vote running: "y" is just an unknown word
    EXPECT_TRUE(a.rec->events.empty());
}

TEST(VoteKick, TheTargetMayVoteAgainstHimselfAndTheYesLetterIsTheLanguages) {
    std::vector<TestText> texts = admintest::admin_texts();
    // Text 93 holds the answer letters, the yes letters first. With "JjNn" a word beginning with j
    // is a yes and "/y" means nothing.
    for (TestText& t : texts)
        if (t.id == 93) t.text = "JjNn";
    AdminServer a(texts);
    for (int id = 0; id < 3; ++id) a.add(id);
    say(a, 1, "/votekick 1");
    say(a, 1, "/y");  // not the yes letter of this language
    EXPECT_EQ(a.s->admin.voter_count, 0);
    say(a, 1, "/ja");
    // The vote of slot 1 against itself counts, so slot 0 supplies the second of the two votes
    // that three slots need.
    EXPECT_EQ(a.s->admin.voter_count, 1);
    say(a, 0, "/j");
    EXPECT_EQ(a.s->game.players[1].in_use, 0);
}

TEST(VoteKick, ExpiresAtTheFirstSecondAfterItsDeadline) {
    AdminServer a;
    FakeCalendar cal;
    use_calendar(*a.s, cal);
    for (int id = 0; id < 3; ++id) a.add(id);
    const int64_t start = cal.now;
    say(a, 0, "/votekick 1");
    a.rec->clear();
    // The time is passed in, so the calendar can stand still. The deadline second itself is still
    // inside the vote; only start + 31 ends it.
    vote_check_timeout(*a.s, start + 30);
    EXPECT_EQ(a.s->admin.vote_target, 1);
    EXPECT_TRUE(a.rec->events.empty());
    vote_check_timeout(*a.s, start + 31);
    EXPECT_EQ(a.s->admin.vote_target, -1);
    ASSERT_EQ(a.rec->sends().size(), 1u);
    EXPECT_EQ(a.rec->sends()[0].receiver, kAllConnected);
    EXPECT_EQ(a.rec->sends()[0].bytes, (std::vector<uint8_t>{28, 255, 91}));
    a.rec->clear();
    // The expired vote has been cleared, so a later check sends no second message.
    vote_check_timeout(*a.s, start + 32);  // once
    EXPECT_TRUE(a.rec->events.empty());

    // A fresh vote starts from no voters.
    say(a, 0, "/votekick 2");
    // Three slots need two votes. A count of 1 with the target still present shows that the new
    // vote began empty.
    say(a, 0, "/y");
    EXPECT_EQ(a.s->admin.voter_count, 1);
    EXPECT_EQ(a.s->game.players[2].in_use, 1);
}

TEST(VoteKick, TheTargetLeavingEndsTheVoteAsAKickTheStarterLeavingDoesNot) {
    AdminServer a;
    for (int id = 0; id < 4; ++id) a.add(id);
    say(a, 0, "/votekick 3");
    // The vote is bound to its target, not to whoever started it, so it goes on without slot 0.
    on_client_disconnect(*a.s, a.s->game.players[0].peer);  // the starter
    EXPECT_EQ(a.s->admin.vote_target, 3);
    on_client_disconnect(*a.s, a.s->game.players[3].peer);
    EXPECT_EQ(a.s->admin.vote_target, -1);
    // A target who leaves during the vote is recorded as kicked, by the same address field that a
    // completed vote sets.
    EXPECT_EQ(a.s->net.last_kicked_address, nettest::ipv4(10, 0, 0, 4));
    a.rec->clear();
    say(a, 1, "/y");
    EXPECT_TRUE(a.rec->events.empty());
}


TEST(VoteKick, AVoterWhoLeavesLeavesTheVoteAndTheSlotsNextPlayerMayVote) {
    AdminServer a;
    for (int id = 0; id < 8; ++id) a.add(id);  // 8 slots: 3 votes kick
    say(a, 0, "/votekick 7");
    say(a, 3, "/y");
    say(a, 4, "/y");
    EXPECT_EQ(a.s->admin.voter_count, 2);
    on_client_disconnect(*a.s, a.s->game.players[3].peer);
    // The count is kept, while the slot itself is free to vote again. Were the slot still marked
    // as having voted, the newcomer's "/y" below would be ignored and the total would stay at 2.
    EXPECT_EQ(a.s->admin.voter_count, 2);  // slot 3's vote still counts

    // Whoever takes slot 3 next has a vote of his own, and it is the third.
    a.add(3, 1, "newcomer");
    a.rec->clear();
    say(a, 3, "/y");
    EXPECT_EQ(a.s->game.players[7].in_use, 0);
    EXPECT_EQ(a.s->admin.vote_target, -1);
}

TEST(VoteKick, VotesOfLeaversCountAgainstTheSmallerNeed) {
    AdminServer a;
    for (int id = 0; id < 10; ++id) a.add(id);  // 10 slots: 4 votes kick
    say(a, 0, "/votekick 9");
    // Three votes are one short of 10 * 2 / 5 = 4, so the target stays for now.
    for (int id : {1, 2, 3}) say(a, id, "/y");
    EXPECT_EQ(a.s->game.players[9].in_use, 1);
    // Two voters leave: 8 slots now need 3, and the three votes cast hold.
    for (int id : {1, 2}) on_client_disconnect(*a.s, a.s->game.players[id].peer);
    EXPECT_EQ(a.s->admin.voter_count, 3);
    // Three votes already meet the lower need, but neither a departure nor a repeated vote decides
    // the matter. It takes a new vote, which makes the total 4 against a need of 3, so reaching
    // the need by more than an exact match must also kick.
    say(a, 3, "/y");  // counted once already: no change
    EXPECT_EQ(a.s->game.players[9].in_use, 1);
    say(a, 4, "/y");
    EXPECT_EQ(a.s->game.players[9].in_use, 0);
}

TEST(ChatCommands, IdsOutOfRangeFreeSlotsAndMalformedTextsAreIgnored) {
    AdminServer a;
    // The sender is an admin, so "/kick" and its like fail here because of their form and not for
    // lack of rights.
    a.add(0).is_admin = 1;
    a.add(1);
    for (const char* text : {"/votekick 40", "/votekick 5", "/votekick -1", "/votekick", "/ping x", "/kick 32",
                             "/frobnicate 1", "/help me", "votekick 1", "/", "/ help",
                             // 2^64 + 1 and its kin do not name slot 1
                             "/votekick 18446744073709551617", "/kick 18446744073709551617",
                             "/ping 0x10000000000000001", "/admin -18446744073709551615"}) {
        // Slot 1 is occupied on purpose: 2^64 + 1 cut to 64 bits is 1, and so is -(2^64 - 1). A
        // reader that wrapped would start a vote against this player, remove him or answer with
        // his ping.
        say(a, 0, text);
        EXPECT_TRUE(a.rec->events.empty()) << text;
        EXPECT_EQ(a.s->admin.vote_target, -1) << text;
        EXPECT_EQ(a.s->game.players[1].in_use, 1) << text;
    }
    // A text that fills the whole record still ends inside it.
    ChatMessageMsg full;
    // No closing zero is left anywhere in the field, so the handler has to stop at the field's
    // size.
    std::memset(full.text, 'x', sizeof full.text);
    full.text[0] = '/';
    chat_command(*a.s, 0, full);
    EXPECT_TRUE(a.rec->events.empty());
}

TEST(ChatCommands, HelpGivesAdminsASecondLine) {
    AdminServer a;
    a.add(0);
    a.add(7).is_admin = 1;
    say(a, 0, "/help");
    EXPECT_EQ(lines(a), (Lines{"0:General Commands: ping #, votekick #"}));
    a.rec->clear();
    say(a, 7, "/help");
    EXPECT_EQ(lines(a), (Lines{"7:General Commands: ping #, votekick #", "7:Admin Commands: kick #, ban #, admin #"}));
}

TEST(ChatCommands, PingAnswersTheSenderOnly) {
    AdminServer a;
    a.add(0, -1);
    a.add(3, 1, "Ra\tzor").peer->roundTripTime = 87;
    say(a, 0, "/ping 3");
    EXPECT_EQ(lines(a), (Lines{"0:Ra?zor's ping: 87ms"}));
}

TEST(ChatCommands, KickBanAndAdminAreForAdminsOnly) {
    AdminServer a;
    a.add(0);
    a.add(1).is_admin = 1;
    a.add(2, 0, "Two");
    a.add(3, 0, "Three");
    a.add(4, 0, "Four");
    // Refusals are silent and leave no trace: no reply, no list entry and no change of rights, not
    // even for a player naming himself.
    for (const char* text : {"/kick 2", "/ban 2", "/admin 2", "/admin 0"}) say(a, 0, text);
    EXPECT_EQ(a.s->game.players[2].in_use, 1);
    EXPECT_EQ(a.s->game.players[0].is_admin, 0);
    EXPECT_EQ(a.dir.read("banlist.txt"), "");
    EXPECT_EQ(a.dir.read("adminlist.txt"), "");
    EXPECT_TRUE(lines(a).empty());

    say(a, 1, "/kick 2");
    EXPECT_EQ(a.s->game.players[2].in_use, 0);
    EXPECT_EQ(a.s->net.last_kicked_address, nettest::ipv4(10, 0, 0, 3));
    say(a, 1, "/ban 0x3");
    EXPECT_EQ(a.s->game.players[3].in_use, 0);
    EXPECT_EQ(a.dir.read("banlist.txt"), "\n10.0.0.4\t# Three");
    say(a, 1, "/admin 4");
    EXPECT_EQ(a.s->game.players[4].is_admin, 1);
    EXPECT_EQ(a.dir.read("adminlist.txt"), "\n10.0.0.5\t# Four");
    EXPECT_TRUE(lines(a).empty());  // no chat replies, only the removal and admin messages
}

// Language texts longer than a chat line are cut to 109 bytes, never inside
// a character.
TEST(ChatCommands, LongAnnouncementsAreCutOnACharacterBoundary) {
    std::vector<TestText> texts = admintest::admin_texts();
    const std::string e_acute = "\xc3\xa9";
    for (TestText& t : texts)
        if (t.id == 90) t.text = "x" + [&] {
            std::string s;
            for (int i = 0; i < 80; ++i) s += e_acute;
            return s;
        }() + " %s";
    AdminServer a(texts);
    a.add(0);
    a.add(1);
    say(a, 0, "/votekick 1");
    const Lines got = lines(a);
    ASSERT_EQ(got.size(), 1u);
    // Drops the receiver prefix "-1:" to leave the text alone.
    const std::string text = got[0].substr(3);
    EXPECT_EQ(text.size(), 109u);  // "x" and 54 whole characters
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(static_cast<unsigned char>(text.back()), 0xa9);

    char out[8];
    // Eight bytes hold seven plus the closing zero. The seventh would be the first half of the
    // two-byte character, so the copy stops at six.
    EXPECT_EQ(copy_chat_text(out, sizeof out, "abcdef\xc3\xa9"), 6u);
    EXPECT_STREQ(out, "abcdef");
    EXPECT_EQ(copy_chat_text(out, sizeof out, "abc"), 3u);
}
