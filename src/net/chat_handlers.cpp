// Chat lines: relayed to everyone playing or to the sender's team; a line
// that starts with '/' is a command.
#include "admin/admin.h"
#include "admin/operators.h"
#include "core/server.h"
#include "game/events.h"
#include "net/fanout.h"
#include "net/flood.h"
#include "net/handlers.h"

namespace {

constexpr uint8_t kChatToAll = 1;
constexpr uint8_t kChatToTeam = 2;

}  // namespace

void on_chat_message(Server& s, int player, const uint8_t* data, size_t length) {
    // Every line counts, even one too long to read.
    if (!flood_count_action(s, player)) return;
    // The record is read only within the bytes received; its text always ends
    // with a zero byte, so at most 109 characters are taken.
    ChatMessageMsg m;
    if (!read_message(data, length, m)) return;
    m.player_id = static_cast<uint8_t>(player);
    if (m.text[0] == '/') {
        chat_command(s, player, m);
        return;
    }
    if (m.kind != kChatToAll && m.kind != kChatToTeam) return;
    if (!chat_allowed(s, player)) return;
    if (!event_chat(s, player, m.text, sizeof m.text, m.kind == kChatToTeam)) return;
    m.text[sizeof m.text - 1] = '\0';
    const Wire<ChatMessageMsg> w = wire(m);
    ENetPacket* packet = make_packet(w.bytes, w.length, ChatMessageMsg::kDelivery);
    if (m.kind == kChatToAll) {
        send_to_playing(s, packet);
    } else {
        send_to_team(s, packet, player);
    }
}
