/*
 * Gives TCP connects, reads, writes and accepts a time-out on both Winsock and POSIX. Transfers
 * wait until the descriptor is ready, then make the call, and wait again if it would block. Two
 * move-only classes own the descriptors, with -1 meaning none, and close them on destruction.
 * Failures come back as an invalid socket, an empty optional, false or -1, with a text in the
 * caller's error string. Winsock is started by connect_to and listen_on, the two places where
 * sockets are created.
 */
#include "core/socket.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#define TALMYR_CLOSE closesocket
// Winsock reports errors through its own call rather than errno. Read it right after the failed
// call, since later calls may overwrite it.
static int last_net_error() { return WSAGetLastError(); }
static std::string net_error_text(int code) { return "socket error " + std::to_string(code); }
static bool would_block(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
// The leading :: matters: inside the classes a plain close would name their own close() method.
#define TALMYR_CLOSE ::close
static int last_net_error() { return errno; }
static std::string net_error_text(int code) { return std::strerror(code); }
static bool would_block(int code) { return code == EINPROGRESS || code == EAGAIN || code == EWOULDBLOCK; }
#endif

namespace talmyr {
namespace {

// Winsock calls fail until WSAStartup has run. call_once also makes a second thread wait until the
// first has finished starting it.
void ensure_net_started() {
#ifdef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

void set_nonblocking(intptr_t fd, bool on) {
#ifdef _WIN32
    u_long mode = on ? 1 : 0;
    ioctlsocket(static_cast<SOCKET>(fd), FIONBIO, &mode);
#else
    // The other status flags are read first and kept, since F_SETFL replaces the whole set.
    int flags = fcntl(static_cast<int>(fd), F_GETFL, 0);
    fcntl(static_cast<int>(fd), F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
#endif
}

// Waits until fd is readable (or writable); 1 ready, 0 time-out, -1 error.
int wait_fd(intptr_t fd, bool for_write, Millis timeout) {
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(fd);
    p.events = for_write ? POLLWRNORM : POLLRDNORM;
    int r = WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
#else
    pollfd p{};
    p.fd = static_cast<int>(fd);
    p.events = for_write ? POLLOUT : POLLIN;
    int r;
    // A signal that interrupts poll says nothing about the socket, so the wait is simply repeated.
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
#endif
    // Ready can also mean that the socket has an error or was hung up; the send or recv that
    // follows then reports it.
    return r;
}

// Waits for a non-blocking connect to finish: 1 done (SO_ERROR tells how),
// 0 time-out, -1 error. Windows before 10 version 2004 never reports a
// refused connect through WSAPoll, only through select's exception set.
int wait_connect(intptr_t fd, Millis timeout) {
#ifdef _WIN32
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(static_cast<SOCKET>(fd), &writable);
    FD_SET(static_cast<SOCKET>(fd), &failed);
    timeval tv{};
    // select wants seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us.
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
    // Winsock ignores the first argument. A refused connect shows up in the failed set and still
    // counts as ready, so the caller has to ask SO_ERROR for the outcome.
    return select(0, nullptr, &writable, &failed, &tv);
#else
    return wait_fd(fd, true, timeout);
#endif
}

// Callers may pass a null error pointer when they don't want the text.
void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

TcpSocket::~TcpSocket() { close(); }

// The source gives up its descriptor, so only one of the two destructors closes it.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Resetting fd_ makes repeated calls harmless, which matters because the destructor calls this
// again after an explicit close.
void TcpSocket::close() {
    if (fd_ >= 0) {
        TALMYR_CLOSE(fd_);
        fd_ = -1;
    }
}

void TcpSocket::shutdown_write() {
    if (fd_ >= 0) {
#ifdef _WIN32
        ::shutdown(static_cast<SOCKET>(fd_), SD_SEND);
#else
        ::shutdown(static_cast<int>(fd_), SHUT_WR);
#endif
    }
}

TcpSocket TcpSocket::connect_to(const std::string& host, int port, Millis timeout, std::string* error) {
    ensure_net_started();
    if (port < 1 || port > 65535) {
        set_error(error, "invalid port " + std::to_string(port));
        return TcpSocket();
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Only dotted IPv4 text passes, so "localhost" is refused. No name lookup takes place that
    // could outlast the time-out.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        set_error(error, "invalid address '" + host + "'");
        return TcpSocket();
    }
    intptr_t fd = static_cast<intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    // Winsock's INVALID_SOCKET becomes -1 in intptr_t, so one test serves both platforms.
    if (fd < 0) {
        set_error(error, "socket: " + net_error_text(last_net_error()));
        return TcpSocket();
    }
    // From here sock owns the descriptor, and the error returns below close it through its
    // destructor.
    TcpSocket sock(fd);
#ifdef SO_NOSIGPIPE
    // Where this option exists, it stops a write to a closed connection from raising SIGPIPE,
    // which would end the process by default.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one));
#endif
    // Turns off Nagle's algorithm, so small messages go out without waiting for earlier ones to be
    // acknowledged.
    int nodelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof(nodelay));
    // A blocking connect would run for as long as the system likes; non-blocking, it returns at
    // once and wait_connect applies the time-out.
    set_nonblocking(fd, true);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (r != 0) {
        int code = last_net_error();
        if (!would_block(code)) {
            set_error(error, "connect to " + host + ":" + std::to_string(port) + ": " + net_error_text(code));
            return TcpSocket();
        }
        int w = wait_connect(fd, timeout);
        if (w == 0) {
            set_error(error, "connect to " + host + ":" + std::to_string(port) + ": timed out");
            return TcpSocket();
        }
        // A finished wait doesn't mean a connection: SO_ERROR is 0 on success and holds the error
        // code of a failed attempt otherwise.
        int so_error = 0;
        socklen_t len = sizeof(so_error);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
        if (w < 0 || so_error != 0) {
            set_error(error, "connect to " + host + ":" + std::to_string(port) + ": " +
                                 net_error_text(so_error ? so_error : last_net_error()));
            return TcpSocket();
        }
    }
    return sock;
}

// The time-out applies to each wait, not to the whole transfer, so a slow peer that keeps taking
// bytes can stretch the total beyond it. Empty data succeeds without a wait.
bool TcpSocket::send_all(std::string_view data, Millis timeout, std::string* error) {
    if (fd_ < 0) {
        set_error(error, "socket is closed");
        return false;
    }
    size_t sent = 0;
    while (sent < data.size()) {
        int w = wait_fd(fd_, true, timeout);
        if (w <= 0) {
            set_error(error, w == 0 ? "write timed out" : "write failed: " + net_error_text(last_net_error()));
            return false;
        }
#ifdef _WIN32
        int n = ::send(static_cast<SOCKET>(fd_), data.data() + sent, static_cast<int>(data.size() - sent), 0);
#else
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
        ssize_t n = ::send(static_cast<int>(fd_), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
#endif
        if (n < 0) {
            int code = last_net_error();
            if (would_block(code)) continue;
#ifndef _WIN32
            if (code == EINTR) continue;
#endif
            set_error(error, "write failed: " + net_error_text(code));
            return false;
        }
        // send may take only part of the data. If 6000 of 10000 bytes go out, the next round
        // starts at offset 6000.
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Returns after the first successful recv, even if it brought fewer than n bytes. An orderly end
// of the stream gives 0 and leaves error untouched.
long TcpSocket::recv_some(void* buf, size_t n, Millis timeout, std::string* error) {
    if (fd_ < 0) {
        set_error(error, "socket is closed");
        return -1;
    }
    for (;;) {
        int w = wait_fd(fd_, false, timeout);
        if (w == 0) {
            set_error(error, "read timed out");
            return -1;
        }
        if (w < 0) {
            set_error(error, "read failed: " + net_error_text(last_net_error()));
            return -1;
        }
#ifdef _WIN32
        int r = ::recv(static_cast<SOCKET>(fd_), static_cast<char*>(buf), static_cast<int>(n), 0);
#else
        ssize_t r = ::recv(static_cast<int>(fd_), buf, n, 0);
#endif
        if (r < 0) {
            int code = last_net_error();
            if (would_block(code)) continue;
#ifndef _WIN32
            if (code == EINTR) continue;
#endif
            set_error(error, "read failed: " + net_error_text(code));
            return -1;
        }
        return static_cast<long>(r);
    }
}

// Collects pieces from recv_some until n bytes are there, with a fresh time-out for each piece.
// Bytes received before a failure are already in buf, but their number appears only in the
// end-of-stream message.
bool TcpSocket::recv_exact(void* buf, size_t n, Millis timeout, std::string* error) {
    auto* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < n) {
        long r = recv_some(p + got, n - got, timeout, error);
        if (r < 0) return false;
        if (r == 0) {
            set_error(error, "connection closed after " + std::to_string(got) + " of " + std::to_string(n) + " bytes");
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

TcpListener::~TcpListener() { close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        port_ = other.port_;
        other.fd_ = -1;
    }
    return *this;
}

void TcpListener::close() {
    if (fd_ >= 0) {
        TALMYR_CLOSE(fd_);
        fd_ = -1;
    }
}

TcpListener TcpListener::listen_on(int port, std::string* error, int backlog) {
    ensure_net_started();
    TcpListener l;
    if (port < 0 || port > 65535) {
        set_error(error, "invalid port " + std::to_string(port));
        return l;
    }
    intptr_t fd = static_cast<intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (fd < 0) {
        set_error(error, "socket: " + net_error_text(last_net_error()));
        return l;
    }
#ifndef _WIN32
    // Lets the port be bound again while old connections on it are still in TIME_WAIT, for
    // instance after a quick restart.
    int one = 1;
    setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, backlog) != 0) {
        set_error(error, "bind 127.0.0.1:" + std::to_string(port) + ": " + net_error_text(last_net_error()));
        // l doesn't own the descriptor yet, so it has to be closed by hand on this path.
        TALMYR_CLOSE(fd);
        return l;
    }
    // With port 0 the system picks the port, and only getsockname tells which one it was.
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    l.fd_ = fd;
    l.port_ = ntohs(addr.sin_port);
    return l;
}

std::optional<TcpSocket> TcpListener::accept_for(Millis timeout, std::string* error) {
    if (fd_ < 0) {
        set_error(error, "listener is closed");
        return std::nullopt;
    }
    int w = wait_fd(fd_, false, timeout);
    if (w <= 0) {
        set_error(error, w == 0 ? "accept timed out" : "accept failed");
        return std::nullopt;
    }
    intptr_t c = static_cast<intptr_t>(::accept(fd_, nullptr, nullptr));
    if (c < 0) {
        set_error(error, "accept: " + net_error_text(last_net_error()));
        return std::nullopt;
    }
#ifdef _WIN32
    u_long mode = 0;
    ioctlsocket(static_cast<SOCKET>(c), FIONBIO, &mode);
#else
    // Transfers on the accepted socket use blocking mode, whatever mode the system gave it.
    set_nonblocking(c, false);
#endif
    int nodelay = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof(nodelay));
    return TcpSocket(c);
}

// The listener closes on return, so another program can take the port before the caller binds it.
// 0 means that none could be had.
int pick_free_port() {
    std::string err;
    TcpListener l = TcpListener::listen_on(0, &err);
    return l.valid() ? l.port() : 0;
}

// This makes a real connection and drops it on return, so the server sees a client that leaves at
// once.
bool port_accepts(int port, Millis timeout) {
    std::string err;
    TcpSocket s = TcpSocket::connect_to("127.0.0.1", port, timeout, &err);
    return s.valid();
}

}  // namespace talmyr
