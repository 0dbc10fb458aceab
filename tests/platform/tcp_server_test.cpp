// The status page's listening socket: a port is one program's alone.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/tcp_server.h"

namespace {

TEST(TcpListen, APortIsHeldExclusively) {
    int port = 0;
    const int first = platform_tcp_listen("127.0.0.1", 0, 8, port);
    ASSERT_GE(first, 0);
    ASSERT_GT(port, 0);
    // Taken, whether asked for on the same address or on every interface;
    // a socket of another program that asks to share the port is refused
    // as well.
    int again = 0;
    EXPECT_EQ(platform_tcp_listen("127.0.0.1", static_cast<uint16_t>(port), 8, again), -1);
    EXPECT_EQ(platform_tcp_listen("0.0.0.0", static_cast<uint16_t>(port), 8, again), -1);
    const int sharer = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ASSERT_EQ(setsockopt(sharer, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(bind(sharer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(sharer);

    // Free again once closed.
    close(first);
    const int next = platform_tcp_listen("127.0.0.1", static_cast<uint16_t>(port), 8, again);
    EXPECT_GE(next, 0);
    EXPECT_EQ(again, port);
    close(next);
}

TEST(TcpListen, AnAddressThatIsNoneOfThisMachineFails) {
    int port = 0;
    for (const char* address : {"203.0.113.7", ""}) {  // numeric: no name service asked
        SCOPED_TRACE(address);
        EXPECT_EQ(platform_tcp_listen(address, 0, 8, port), -1);
    }
    const int v6 = platform_tcp_listen("::1", 0, 8, port);  // where the machine has IPv6
    if (v6 >= 0) {
        EXPECT_GT(port, 0);
        close(v6);
    }
}

TEST(TcpWake, WakesAWaitAndIsResetByIt) {
    const int wake = platform_wake_open();
    ASSERT_GE(wake, 0);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_FALSE(platform_wait_readable_or_woken(fds[0], wake, 0));
    platform_wake_signal(wake);
    EXPECT_TRUE(platform_wait_readable_or_woken(fds[0], wake, 1000));
    EXPECT_FALSE(platform_wait_readable_or_woken(fds[0], wake, 0));
    close(fds[0]);
    close(fds[1]);
    platform_wake_close(wake);
}

}  // namespace
