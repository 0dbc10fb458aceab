// Placeholder for the chat commands until they are written: a command line
// is swallowed without an answer.
#include "admin/admin.h"
#include "core/server.h"

void chat_command(Server&, int, const ChatMessageMsg&) {}
