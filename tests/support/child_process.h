#pragma once
// Plumbing for fixtures that run a real server program: temporary directories, free loopback
// ports, a child process that dies with its parent, and a wait until a server listens.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when destroyed.
class TempDir {
public:
    explicit TempDir(const std::string& prefix, mode_t mode = 0700) {
        const char* base = ::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a directory in " + tmpl + ": " + std::strerror(errno));
        path_ = tmpl;
        ::chmod(path_.c_str(), mode);
    }
    ~TempDir() {
        ::nftw(path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p), 0; }, 16,
               FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!(out << bytes)) throw std::runtime_error("cannot write " + path);
}

// A port on host that nothing listens on right now. Another process may take it before the
// caller binds it: callers retry on a collision.
inline int freeLoopbackPort(const char* host = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &a.sin_addr);
    socklen_t len = sizeof a;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error(std::string("cannot find a free port on ") + host);
    return ntohs(a.sin_port);
}

inline bool acceptsConnections(const char* host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A program run in the background with its output in a file. It gets a clean signal mask and
// none of the test program's descriptors (a listening socket it kept open would outlive the
// test server that owns it), and it is sent SIGTERM if the forking thread ends first.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& args, const std::string& outputPath) {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;  // built before fork: only async-signal-safe calls after it
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) throw std::runtime_error("cannot create " + outputPath);
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(devnull, 0), ::dup2(out, 1), ::dup2(out, 2);
            if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
                for (long fd = 3, n = ::sysconf(_SC_OPEN_MAX); fd < n; ++fd) ::close(static_cast<int>(fd));
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
        if (devnull >= 0) ::close(devnull);
        if (pid_ < 0) throw std::runtime_error("cannot fork for " + args[0]);
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // False once the program has exited (and been reaped).
    bool running() {
        if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    int exitStatus() const { return status_; }
    // SIGTERM, then SIGKILL if it has not gone within two seconds.
    void stop() {
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running()) ::kill(pid_, SIGKILL), ::waitpid(pid_, &status_, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Polls until the child says it has started (started() is true; servers that bind several
// ports listen on the first before binding the others fails) and then every (host, port)
// accepts a connection; false on time-out or when the child exits.
inline bool waitUntilListening(ChildProcess& child, const std::function<bool()>& started,
                               const std::vector<std::pair<const char*, int>>& endpoints,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (bool up = false; !up;) {
        if (!child.running() || std::chrono::steady_clock::now() > deadline) return false;
        if (!(up = started())) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (size_t ready = 0; ready < endpoints.size();) {
        if (!child.running() || std::chrono::steady_clock::now() > deadline) return false;
        if (acceptsConnections(endpoints[ready].first, endpoints[ready].second))
            ++ready;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child.running();
}
