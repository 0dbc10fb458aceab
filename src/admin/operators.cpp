/*
 * Ties the credentials, timed bans, permanent ban list and mute flags to the replies on the
 * console and in chat. operators_load fills the state in s.admin; later calls change the timed
 * bans in memory first and then save them, and operators_tick drops those that have ended. A new
 * ban is stored before the players it covers are removed. Player addresses come in ENet's byte
 * order while a range's network has the first octet highest, so a value is swapped when it crosses
 * from one to the other.
 */
#include "admin/operators.h"

#include <enet/enet.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "admin/admin.h"
#include "admin/lists.h"
#include "admin/rotation.h"
#include "core/server.h"
#include "core/text_format.h"
#include "core/texts.h"
#include "net/handlers.h"
#include "net/join.h"
#include "platform/ipv4.h"

namespace {

constexpr int kChatFailureLimit = 5;
constexpr double kChatBlockSeconds = 60.0;

constexpr int kTextNotWritten = 155;
constexpr int kTextChatLogin = 158;
constexpr int kTextWrongSecret = 160;
constexpr int kTextWrongSecretReply = 161;
constexpr int kTextBanned = 163;
constexpr int kTextBanEntry = 164;
constexpr int kTextBanReason = 165;
constexpr int kTextNoBans = 166;
constexpr int kTextUnbanned = 167;
constexpr int kTextNotBanned = 168;
constexpr int kTextBadDuration = 169;
constexpr int kTextBadAddress = 170;
constexpr int kTextMuted = 171;
constexpr int kTextUnmuted = 172;
constexpr int kTextYouAreMuted = 173;
constexpr int kTextBansFull = 174;
constexpr int kTextPermanentBan = 175;
constexpr int kTextFileSkipped = 182;

// ENet keeps a.b.c.d as a + b * 256 + ...; ranges keep a << 24 | ...
uint32_t enet_to_network(uint32_t e) {
    return (e & 0xFFu) << 24 | ((e >> 8) & 0xFFu) << 16 | ((e >> 16) & 0xFFu) << 8 | (e >> 24);
}
// Reversing the four bytes twice restores them, so one function serves both directions.
uint32_t network_to_enet(uint32_t n) { return enet_to_network(n); }  // the same swap

bool peer_address(const Player& p, uint32_t& out) {
    if (p.peer == nullptr) return false;
    out = p.peer->address.host;
    return true;
}

double now_seconds(Server& s) { return static_cast<double>(clock_calendar(s.clock)); }

// A failed write is reported on the console, but the change in memory stands and the next
// successful save carries it to the file.
bool save_bans(Server& s) {
    if (timed_bans_save(s.admin.timed_bans, s.admin.timed_bans_file) == 0) return true;
    show_text(s, kTextNotWritten, s.admin.timed_bans_file);
    return false;
}

void left_text(int64_t seconds, char (&out)[32]) {
    // Only the two largest units are shown: 90061 seconds give "1d 1h" and 3725 give "1h 2m".
    const int64_t d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, sec = seconds % 60;
    if (d > 0) std::snprintf(out, sizeof out, "%lldd %lldh", static_cast<long long>(d), static_cast<long long>(h));
    else if (h > 0) std::snprintf(out, sizeof out, "%lldh %lldm", static_cast<long long>(h), static_cast<long long>(m));
    else if (m > 0) std::snprintf(out, sizeof out, "%lldm %llds", static_cast<long long>(m), static_cast<long long>(sec));
    else std::snprintf(out, sizeof out, "%llds", static_cast<long long>(sec));
}

}  // namespace

void operators_load(Server& s) {
    Admin& a = s.admin;
    int skipped = 0;
    if (credentials_load(a.credentials, a.credentials_file, &skipped) != 0 || skipped > 0)
        show_text(s, kTextFileSkipped, a.credentials_file);
    // The version goes up even after a failed load, because credentials_load has emptied the old
    // store by then.
    a.credentials_version += 1;
    skipped = 0;
    if (timed_bans_load(a.timed_bans, a.timed_bans_file, &skipped) != 0 || skipped > 0)
        show_text(s, kTextFileSkipped, a.timed_bans_file);
    // Drops at once the bans that ended while the server was not running.
    operators_tick(s, clock_calendar(s.clock));
    rotation_parse(s);
}

void operators_tick(Server& s, int64_t now) {
    // The file is rewritten only when a ban was dropped, not on every tick.
    if (timed_bans_expire(s.admin.timed_bans, now) > 0) save_bans(s);
}

bool timed_ban_refuses(Server& s, uint32_t enet_address) {
    return timed_ban_find(s.admin.timed_bans, enet_address, clock_calendar(s.clock)) != nullptr;
}

void chat_login(Server& s, int player, const char* secret) {
    Player& p = s.game.players[player];
    uint32_t address = 0;
    if (!peer_address(p, address)) return;
    char dotted[16];
    ipv4_to_text(address, dotted);
    while (*secret == ' ') ++secret;
    std::string_view typed(secret);
    while (!typed.empty() && typed.back() == ' ') typed.remove_suffix(1);

    const double now = now_seconds(s);
    // While an address is blocked the secret is not even compared, so the right one is answered
    // like a wrong one.
    const Credential* c = attempts_blocked(s.admin.chat_failures, address, now)
                              ? nullptr
                              : credential_match(s.admin.credentials, typed);
    if (c == nullptr) {
        // The console gets the address, not the text that was typed.
        show_text(s, kTextWrongSecret, dotted);
        // Once the limit is reached the player is removed and gets no chat reply, so nothing after
        // this may use his slot.
        if (attempts_fail(s.admin.chat_failures, address, now, kChatFailureLimit, kChatBlockSeconds)) {
            remove_player(s, player, 1);
            return;
        }
        chat_say_to_player(s, player, get_text(s.texts, kTextWrongSecretReply));
        return;
    }
    // A right secret clears the count, so earlier mistakes from this address do not add to later
    // ones.
    attempts_forget(s.admin.chat_failures, address);
    show_text(s, kTextChatLogin, c->name, dotted);
    // A player who is already an admin is logged but not granted the rights again.
    if (p.is_admin == 0) grant_admin(s, player);
}

void parse_ban_args(const char* text, BanArgs& out) {
    // out.reason will point into text rather than hold a copy, so text must live as long as out is
    // used.
    out = BanArgs{};
    const char* p = text;
    auto word = [&p](char* dst, size_t cap) {
        while (*p == ' ' || *p == '\t') ++p;
        size_t n = 0;
        while (*p != '\0' && *p != ' ' && *p != '\t') {
            // A word too long for dst is cut to cap - 1 characters but read to its end, so its
            // tail is not taken for the next word.
            if (n + 1 < cap) dst[n++] = *p;
            ++p;
        }
        dst[n] = '\0';
    };
    word(out.target, sizeof out.target);
    while (*p == ' ' || *p == '\t') ++p;
    // Remembers where the second word starts, since only parse_duration can tell whether it is a
    // duration.
    const char* after_target = p;
    word(out.duration, sizeof out.duration);
    if (out.duration[0] != '\0' && parse_duration(out.duration, &out.seconds) && out.seconds > 0) {
        while (*p == ' ' || *p == '\t') ++p;
        out.reason = p;
    } else {
        // The word was no duration, so it goes back to the reason: "bob spamming chat" gives
        // target "bob" and reason "spamming chat". The seconds are cleared as well, in case
        // parse_duration set them.
        out.duration[0] = '\0';
        out.seconds = 0;
        out.reason = after_target;
    }
}

void ban_player_timed(Server& s, int player, const BanArgs& b, const char* by) {
    Player& p = s.game.players[player];
    uint32_t address = 0;
    if (!peer_address(p, address)) return;
    AddressRange r;
    r.network = enet_to_network(address);
    // All 32 bits count, so the range is this one address.
    r.bits = 32;
    char reason[64];
    copy_without_controls(reason, sizeof reason, b.reason);
    // b.seconds is not tested here as it is in ban_range_timed; the caller must pass a positive
    // number, since a ban of 0 seconds ends the moment it starts.
    if (!timed_ban_add(s.admin.timed_bans, r, clock_calendar(s.clock) + b.seconds, by, reason)) {
        show_text(s, kTextBansFull);
        return;
    }
    save_bans(s);
    char name[sizeof p.name];
    copy_without_controls(name, sizeof name, p.name);
    show_text(s, kTextBanned, name, b.duration);
    // Removal comes last because p is read for the name until then.
    remove_player(s, player, 3);
}

bool ban_range_timed(Server& s, const BanArgs& b, const char* by) {
    AddressRange r;
    if (!parse_address_range(b.target, &r)) {
        show_text(s, kTextBadAddress);
        return false;
    }
    // A range ban needs a duration; parse_ban_args leaves 0 when none was given.
    if (b.seconds <= 0) {
        show_text(s, kTextBadDuration);
        return false;
    }
    char reason[64];
    copy_without_controls(reason, sizeof reason, b.reason);
    if (!timed_ban_add(s.admin.timed_bans, r, clock_calendar(s.clock) + b.seconds, by, reason)) {
        show_text(s, kTextBansFull);
        return false;
    }
    save_bans(s);
    char range[20];
    address_range_text(r, range);
    show_text(s, kTextBanned, range, b.duration);
    // The new ban does not itself disconnect players already in the game, so each used slot with a
    // peer is checked against the range.
    for (int id = 0; id < kMaxPlayers; ++id) {
        uint32_t address = 0;
        const Player& p = s.game.players[id];
        if (p.in_use != 0 && peer_address(p, address) && address_in_range(address, r)) remove_player(s, id, 3);
    }
    return true;
}

void unban(Server& s, const char* target) {
    AddressRange r;
    if (!parse_address_range(target, &r)) {
        show_text(s, kTextBadAddress);
        return;
    }
    char range[20];
    address_range_text(r, range);
    bool lifted = false;
    if (timed_ban_remove(s.admin.timed_bans, r)) {
        lifted = true;
        save_bans(s);
    }
    // The permanent list holds single addresses, so it is searched only for a full 32-bit target,
    // swapped back to ENet's order. This runs even after a timed ban was lifted, freeing an
    // address that is in both lists. A result of -1 does not count as lifted.
    if (r.bits == 32 && list_remove_address(s.net.ban_list, network_to_enet(r.network)) > 0) lifted = true;
    show_text(s, lifted ? kTextUnbanned : kTextNotBanned, range);
}

void list_bans(Server& s) {
    const int64_t now = clock_calendar(s.clock);
    bool any = false;
    const TimedBans& t = s.admin.timed_bans;
    for (int i = 0; i < t.count; ++i) {
        const TimedBan& b = t.entries[i];
        // A ban may have ended since the last tick and still be in the array; it is not shown.
        if (b.until <= now) continue;
        any = true;
        char range[20], left[32];
        address_range_text(b.range, range);
        left_text(b.until - now, left);
        console_output_line(s.out, nullptr, get_text(s.texts, kTextBanEntry, range, left));
        console_output_line(s.out, nullptr, get_text(s.texts, kTextBanReason, b.by, b.reason));
    }
    // The rules' list: the first word of each line is the address.
    if (std::FILE* f = std::fopen(s.net.ban_list, "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            // "%19s" leaves room for the terminator, and a dotted address needs at most 15
            // characters.
            char word[20] = {};
            // A blank line makes sscanf return EOF rather than 1 and is passed over like a
            // comment.
            if (std::sscanf(line, "%19s", word) != 1 || word[0] == '#') continue;
            AddressRange r;
            if (!parse_address_range(word, &r) || r.bits != 32) continue;
            any = true;
            console_output_line(s.out, nullptr, get_text(s.texts, kTextPermanentBan, word));
        }
        std::fclose(f);
    }
    if (!any) console_output_line(s.out, nullptr, get_text(s.texts, kTextNoBans));
}

void set_muted(Server& s, int player, bool muted) {
    Player& p = s.game.players[player];
    p.muted = muted ? 1 : 0;
    // Cleared on every change, so a player who is muted again is told again.
    p.told_muted = 0;
    char name[sizeof p.name];
    copy_without_controls(name, sizeof name, p.name);
    show_text(s, muted ? kTextMuted : kTextUnmuted, name);
}

bool chat_allowed(Server& s, int player) {
    Player& p = s.game.players[player];
    if (p.muted == 0) return true;
    if (p.told_muted == 0) {
        // The first refused line gets the notice; later ones are dropped silently until set_muted
        // clears the flag.
        p.told_muted = 1;
        chat_say_to_player(s, player, get_text(s.texts, kTextYouAreMuted));
    }
    return false;
}
