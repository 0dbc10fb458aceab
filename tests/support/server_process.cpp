/*
 * Lays out a temporary folder, starts a copy of the server in it and lets a test drive and watch
 * that process. start() comes first: it sets the folder, port, pid and stdin pipe that the other
 * methods rely on. The exit status is shared state: -2 means the child has not been reaped, and
 * once running() or wait_exit() has stored another value the pid is no longer waited for or
 * signalled. Output is read back from files in the folder, so it can still be read after the
 * server has ended.
 */
#include "support/server_process.h"

#include <enet/enet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A port the OS hands out for a socket of this type, released at once.
int free_port(int type, uint32_t address) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

}  // namespace

// Binding to all addresses makes the OS pick a port that is free on every local IPv4 address, not
// just on loopback.
int free_udp_port() { return free_port(SOCK_DGRAM, INADDR_ANY); }

int free_tcp_port() { return free_port(SOCK_STREAM, INADDR_LOOPBACK); }

namespace {

bool write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// A file that is missing and one that is empty both give "", so callers cannot tell them apart.
std::string slurp(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool has_key(const ServerOptions& o, const char* key) {
    for (const auto& kv : o.config)
        if (kv.first == key) return true;
    return false;
}

}  // namespace

ServerProcess::ServerProcess(ServerOptions options) : options_(std::move(options)) {}

ServerProcess::~ServerProcess() {
    // Only a child not yet reaped is killed: after reaping, the system may give the same pid to
    // another process. The waitpid() keeps a zombie from staying behind and makes sure the server
    // has stopped before its folder is removed.
    if (pid_ > 0 && exit_status_ == -2) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (!folder_.empty() && std::getenv("VXG_KEEP_TEST_FOLDERS") == nullptr) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

// Computed from the bytes in the options, not from the file, so it gives a value even when
// write_client is false. The cast is needed because ENetBuffer holds a non-const pointer; the
// checksum only reads.
uint32_t ServerProcess::client_checksum() const {
    ENetBuffer b;
    b.data = const_cast<char*>(options_.client_bytes.data());
    b.dataLength = options_.client_bytes.size();
    return enet_crc32(&b, 1);
}

bool ServerProcess::start() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxg-e2e-XXXXXX";
    // mkdtemp() replaces the X's in place, so it needs a writable copy that ends in a zero byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) {
        error_ = "cannot make a temporary folder";
        return false;
    }
    folder_ = buf.data();
    fs::path dir(folder_);
    std::error_code ec;

    fs::copy_file(VXG_SERVER_BIN, dir / "vxg_server", ec);
    if (ec) {
        error_ = "cannot copy the server program: " + ec.message();
        return false;
    }
    if (options_.write_client && !write_file(dir / "client.exe", options_.client_bytes)) {
        error_ = "cannot write client.exe";
        return false;
    }
    if (options_.languages) {
        fs::path langs = fs::path(VXG_BINARY_DIR) / "languages";
        if (fs::is_directory(langs)) fs::copy(langs, dir / "languages", fs::copy_options::recursive, ec);
    }
    fs::create_directory(dir / "vxl", ec);
    for (const auto& m : options_.maps) {
        fs::copy_file(m.first, dir / "vxl" / m.second, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            error_ = "cannot copy map " + m.first;
            return false;
        }
    }
    // These come after the client and the maps, so an entry of the same name replaces what was
    // laid out above. An entry called server_config.ini is itself replaced by the one written
    // below.
    for (const auto& f : options_.files)
        if (!write_file(dir / f.first, f.second)) {
            error_ = "cannot write " + f.first;
            return false;
        }

    std::ostringstream ini;
    ini << "[server]\n";
    if (!has_key(options_, "port")) {
        port_ = free_udp_port();
        ini << "port = " << port_ << "\n";
    }
    if (!has_key(options_, "logging")) ini << "logging = 1\n";
    if (!has_key(options_, "logfolder")) ini << "logfolder = \"" << folder_ << "/\"\n";
    if (!has_key(options_, "logfilename")) ini << "logfilename = " << log_name_ << "\n";
    if (!has_key(options_, "masterhost")) ini << "masterhost = 127.0.0.1\n";
    if (!has_key(options_, "addresshost")) ini << "addresshost = 127.0.0.1\n";
    if (!has_key(options_, "addressport")) ini << "addressport = 9\n";
    if (!has_key(options_, "statusport")) ini << "statusport = 0\n";
    // Given keys follow the defaults, and port_ and log_name_ take over their values so that
    // listening() and read_log() look in the right place. With port given as "32000", no free port
    // is asked for and port_ becomes 32000.
    for (const auto& kv : options_.config) {
        ini << kv.first << " = " << kv.second << "\n";
        if (kv.first == "port") port_ = std::atoi(kv.second.c_str());
        if (kv.first == "logfilename") log_name_ = kv.second;
    }
    if (!write_file(dir / "server_config.ini", ini.str())) {
        error_ = "cannot write server_config.ini";
        return false;
    }

    int in[2];
    if (pipe(in) != 0) {
        error_ = "cannot make a pipe";
        return false;
    }
    std::string out_path = folder_ + "/stdout.txt";
    std::string err_path = folder_ + "/stderr.txt";
    std::string program = folder_ + "/vxg_server";
    // The environment is made before the fork: the child of a process with
    // threads may only call what is safe after a fork.
    std::vector<std::string> env_strings;
    // An inherited variable is left out when the options set the same name, so the program sees
    // one value for it. The name is the part before the first '=': "A=b=c" is compared as "A".
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "AGONES_SDK_HTTP_PORT";
        for (const auto& kv : options_.env) replaced = replaced || kv.first == name;
        if (!replaced) env_strings.push_back(entry);
    }
    for (const auto& kv : options_.env) env_strings.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // envp points into the strings of env_strings, which must not be changed or grown from here
    // until execve(). The null pointer marks the end of the list.
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[2] = {program.data(), nullptr};
    pid_ = fork();
    if (pid_ < 0) {
        error_ = "cannot fork";
        close(in[0]);
        close(in[1]);
        return false;
    }
    // The child ends with _exit() on failure, so no destructor or exit handler of the test runs
    // twice. The test then sees status 126 when the set-up failed, or 127 when the program could
    // not be executed.
    if (pid_ == 0) {
        if (chdir(folder_.c_str()) != 0) _exit(126);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(in[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in[0]);
        // If the server kept the write end of its own input, it would never see end of file after
        // close_stdin().
        close(in[1]);
        close(out);
        close(err);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(in[0]);
    stdin_fd_ = in[1];
    // Keeps a program started later from inheriting this write end, which would hold the server's
    // input open after close_stdin().
    fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
    // A busy machine (or a sanitizer build) may take its time to make the
    // map: clients connect only once the port is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestDeadlineMs);
    // running() ends the wait early when the server has exited, and stores its status for
    // wait_exit(). The result is true even then, or when the deadline passes, so a test that needs
    // the port must ask listening().
    while (!listening() && running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

bool ServerProcess::listening() const {
    if (port_ <= 0) return false;
    char port_hex[16];
    // The kernel's table shows addresses and ports in upper-case hex: port 32000 is looked for as
    // ":7D00" at the end of the local address.
    std::snprintf(port_hex, sizeof port_hex, ":%04X", port_);
    std::ifstream udp("/proc/net/udp");
    std::string line;
    while (std::getline(udp, line)) {
        // "  sl  local_address rem_address ...": the local address is the second field.
        std::istringstream fields(line);
        std::string slot, local;
        if (!(fields >> slot >> local)) continue;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, port_hex) == 0) return true;
    }
    return false;
}

// Asks without blocking, and reaps the child on the first call after it has ended. A normal exit
// stores its code and an end by signal stores -1; later calls return false without asking the
// system again.
bool ServerProcess::running() {
    if (pid_ <= 0 || exit_status_ != -2) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    exit_status_ = (r == pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return false;
}

bool ServerProcess::type_line(const std::string& line) {
    if (stdin_fd_ < 0) return false;
    std::string l = line + "\n";
    signal(SIGPIPE, SIG_IGN);  // a server that has gone must not end the test
    // True only when the whole line went into the pipe, which does not mean that the server has
    // read it.
    return write(stdin_fd_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

// The server sees end of file on its input. Setting -1 makes a second call harmless, makes
// type_line() return false and keeps the destructor from closing the descriptor again.
void ServerProcess::close_stdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

bool ServerProcess::send_signal(int sig) { return pid_ > 0 && exit_status_ == -2 && kill(pid_, sig) == 0; }

// Can be called again after the end, and then returns the stored status at once. On time-out the
// child is killed and reaped here, so -1 is stored just as for an end by signal.
int ServerProcess::wait_exit(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exit_status_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_status_;
}

bool ServerProcess::wait_for_output(const std::string& text, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (read_stdout().find(text) != std::string::npos) return true;
        // The file is read once more because the text may have been written after the read above,
        // just before the server ended or the time ran out.
        if (!running() || std::chrono::steady_clock::now() >= deadline)
            return read_stdout().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ServerProcess::read_stdout() const { return slurp(fs::path(folder_) / "stdout.txt"); }
std::string ServerProcess::read_stderr() const { return slurp(fs::path(folder_) / "stderr.txt"); }
std::string ServerProcess::read_log() const { return slurp(fs::path(folder_) / log_name_); }
std::string ServerProcess::read_file(const std::string& name) const { return slurp(fs::path(folder_) / name); }
