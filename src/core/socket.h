// Blocking TCP sockets with time-outs on every connect, read and write.
// POSIX and Winsock behind one small class; nothing here knows about adb.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talmyr {

using Millis = std::chrono::milliseconds;

// Result of a socket operation: empty error means success.
struct NetError {
    std::string message;
};

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to a numeric IPv4 host ("127.0.0.1") and port within `timeout`.
    // Returns the socket, or sets `error` and returns an unconnected socket.
    static TcpSocket connect_to(const std::string& host, int port, Millis timeout, std::string* error);

    bool valid() const { return fd_ >= 0; }
    void close();

    // Sends all bytes or fails; false with `error` set on failure/time-out.
    bool send_all(std::string_view data, Millis timeout, std::string* error);
    // Reads exactly n bytes; false on EOF, error or time-out (error says which).
    bool recv_exact(void* buf, size_t n, Millis timeout, std::string* error);
    // Reads what is available (at most n bytes); 0 means orderly EOF, -1 error/time-out.
    long recv_some(void* buf, size_t n, Millis timeout, std::string* error);
    // Shuts down the write side (the peer sees EOF).
    void shutdown_write();

    // Wraps an accepted descriptor.
    explicit TcpSocket(intptr_t fd) : fd_(fd) {}
    intptr_t native() const { return fd_; }

private:
    intptr_t fd_ = -1;
};

// A listening socket on 127.0.0.1 for servers inside tests and tools.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and listens. No SO_REUSEADDR
    // on Windows, where it would let two programs share a port.
    static TcpListener listen_on(int port, std::string* error, int backlog = 16);

    bool valid() const { return fd_ >= 0; }
    int port() const { return port_; }
    // Waits up to `timeout` for a client; nullopt on time-out or when closed.
    std::optional<TcpSocket> accept_for(Millis timeout, std::string* error);
    void close();

private:
    intptr_t fd_ = -1;
    int port_ = 0;
};

// Picks a TCP port on 127.0.0.1 that is free right now (bind to 0, close).
int pick_free_port();

// True when something accepts a TCP connection on 127.0.0.1:port within timeout.
bool port_accepts(int port, Millis timeout);

}  // namespace talmyr
