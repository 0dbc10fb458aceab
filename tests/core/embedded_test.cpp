// The exported entry points on the process's own server record.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/entry.h"
#include "core/server.h"
#include "support/server_process.h"
#include "support/temp_folder.h"

namespace {

TEST(Embedded, HostStaysUpAfterQuitUntilDeinit) {
    TempFolder dir;
    ASSERT_TRUE(dir.enter());
    dir.write("client.exe", "client");
    int port = free_udp_port();
    dir.write("server_config.ini", "[server]\nport = " + std::to_string(port) +
                                       "\nlogging = 1\nlogfolder = " + dir.path() + "\nlogfilename = e.log\n"
                                       "addresshost = 127.0.0.1\naddressport = 9\n");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // The line goes into the pipe before the server starts, so it already waits there when the
    // console is read and vxg_server can return to this same thread.
    ASSERT_EQ(write(in[1], "quit\n", 5), 5);

    Server& s = the_server();
    // the_server() hands out the record that vxg_server itself works on, so the console and folder
    // must be set before that call.
    s.console.fd = in[0];
    std::snprintf(s.program_folder, sizeof s.program_folder, "%s", dir.path().c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(vxg_server(1), 0);
    testing::internal::GetCapturedStdout();

    // Still up: ENet, the game host (its port taken) and the log.
    ASSERT_NE(s.net.host, nullptr);
    EXPECT_EQ(s.net.host->address.port, port);
    EXPECT_EQ(s.enet_up, 1);
    EXPECT_EQ(s.log_up, 1);
    ENetEvent event;
    EXPECT_GE(enet_host_service(s.net.host, &event, 0), 0);
    ENetAddress taken{ENET_HOST_ANY, static_cast<enet_uint16>(port)};
    // A second bind to the port has to fail, which shows that the socket is still open and not
    // just that the pointer was kept.
    EXPECT_EQ(enet_host_create(&taken, 1, 1, 0, 0), nullptr);

    deinit_server();
    EXPECT_EQ(s.net.host, nullptr);
    EXPECT_EQ(s.enet_up, 0);
    EXPECT_EQ(s.log_up, 0);
    // The port is free again.
    ASSERT_EQ(enet_initialize(), 0);
    // deinit_server took ENet down too, so the probe needs its own enet_initialize, paired with
    // enet_deinitialize below.
    ENetHost* again = enet_host_create(&taken, 1, 1, 0, 0);
    EXPECT_NE(again, nullptr);
    if (again) enet_host_destroy(again);
    enet_deinitialize();
    close(in[0]);
    close(in[1]);
}

}  // namespace
