#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/deadline.h"

// A free UDP port from the OS (bind port 0, read it back). Another program
// may take it before we use it, so ask for it right before starting.
int free_udp_port();
// The same for TCP.
int free_tcp_port();

// The real server program in a temporary folder of its own, for end-to-end
// tests. The folder holds a copy of the program, a server_config.ini, a
// stand-in "client.exe", optionally the compiled languages and maps under
// vxl/. Standard input is a pipe the test types into; standard output and
// error go to files in the folder. The folder is removed afterwards unless
// VXG_KEEP_TEST_FOLDERS is set.
struct ServerOptions {
    // Keys of section server, without "server:". Always written unless given
    // here: port (a free one), logging = 1 into the folder, local hosts for
    // the master server and the address service (nothing leaves the
    // machine), and statusport = 0 (tests running side by side would all
    // want the default status port).
    std::vector<std::pair<std::string, std::string>> config;
    std::string client_bytes = "stand-in client image for tests";
    bool write_client = true;  // false: no "client.exe" at all
    bool languages = true;
    // Files to copy into vxl/ (source path, name in vxl/).
    std::vector<std::pair<std::string, std::string>> maps;
    // Extra files written into the folder (name, bytes).
    std::vector<std::pair<std::string, std::string>> files;
    // Environment variables set for the program. AGONES_SDK_HTTP_PORT is
    // removed unless given here, so the test's own environment cannot turn
    // the fleet link on.
    std::vector<std::pair<std::string, std::string>> env;
};

class ServerProcess {
public:
    explicit ServerProcess(ServerOptions options = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Lays out the folder and starts the program, then waits until its game
    // port is bound or it has ended (a start-up that fails on purpose). False
    // on any failure to start it (the reason is in error()).
    bool start();
    // True once the program's UDP game port is bound.
    bool listening() const;

    const std::string& folder() const { return folder_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    uint32_t client_checksum() const;  // enet_crc32 of the stand-in client
    const std::string& error() const { return error_; }
    bool running();

    // Types one line (a line break is added) on the server's console.
    bool type_line(const std::string& line);
    void close_stdin();
    bool send_signal(int sig);

    // Waits up to timeout_ms for the program to end; returns its exit status
    // (0..255), or -1 when it was killed on the time-out or by a signal.
    int wait_exit(int timeout_ms = kTestDeadlineMs);
    // Waits until standard output contains `text`.
    bool wait_for_output(const std::string& text, int timeout_ms = kTestDeadlineMs);

    std::string read_stdout() const;
    std::string read_stderr() const;
    std::string read_log() const;  // the log file named in the written config
    std::string read_file(const std::string& name) const;

private:
    ServerOptions options_;
    std::string folder_;
    std::string error_;
    std::string log_name_ = "server_log.txt";
    int port_ = 0;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int exit_status_ = -2;
};
