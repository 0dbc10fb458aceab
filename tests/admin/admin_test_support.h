#pragma once
// A server for the admin tests: its own folder (lists, maps, a language file
// whose texts name their ids), the send recorder and slots with stand-in peers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/server.h"
#include "core/texts.h"
#include "net/net_test_support.h"
#include "support/temp_folder.h"
#include "support/test_language.h"

namespace admintest {

inline std::vector<TestText> admin_texts() {
    std::vector<TestText> t = {
        {20, 1, "T20"},          {23, 6, "T23 %d %d %d"}, {35, 1, "T35"}, {37, 1, "T37"}, {42, 5, "T42 %s %d"},
        {45, 2, "T45 %d"},       {90, 4, "T90 %s"}, {93, 1, "YyNn"}, {100, 1, "T100"},
    };
    for (int id = 101; id <= 108; ++id) t.push_back({id, 1, "T" + std::to_string(id)});
    t.push_back({109, 4, "T109 %s"});
    t.push_back({110, 5, "T110 %s %d"});
    t.push_back({111, 7, "T111 %d %d"});
    t.push_back({112, 1, "T112"});
    t.push_back({113, 1, "T113"});
    t.push_back({114, 1, "T114"});
    return t;
}

struct AdminServer {
    TempFolder dir;
    std::unique_ptr<Server> s = nettest::make_server();
    std::unique_ptr<nettest::Recorder> rec;
    std::vector<std::unique_ptr<ENetPeer>> peers;

    explicit AdminServer(const std::vector<TestText>& texts = admin_texts()) {
        EXPECT_TRUE(dir.enter());
        EXPECT_TRUE(write_test_language(dir.path(), texts));
        load_language(s->texts, "VxgLang", 0);
        s->net.ban_list = "banlist.txt";
        s->net.admin_list = "adminlist.txt";
        rec = std::make_unique<nettest::Recorder>(*s);
    }
    ~AdminServer() {
        rec.reset();
        free_language(s->texts);
    }

    // Slot `id` in use with a peer at 10.0.0.<id + 1>.
    Player& add(int id, int team = 0, const char* name = nullptr) {
        peers.push_back(nettest::fake_peer(nettest::ipv4(10, 0, 0, static_cast<uint8_t>(id + 1))));
        const std::string n = name != nullptr ? name : "p" + std::to_string(id);
        return nettest::occupy(*s, id, team, peers.back().get(), n.c_str());
    }
};

}  // namespace admintest
