#pragma once
// A catalogue text as a test server's language file words it.

#include <unistd.h>

#include <string>

#include "core/texts.h"
#include "support/server_process.h"

template <class... A>
std::string text_of(const ServerProcess& server, int id, A... args) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr || chdir(server.folder().c_str()) != 0) return {};
    Texts texts;
    load_language(texts, "VxgLang", 0);
    std::string text = get_text(texts, id, args...);
    free_language(texts);
    if (chdir(cwd) != 0) return {};
    return text;
}
