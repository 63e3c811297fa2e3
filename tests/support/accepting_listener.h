// A loopback TCP server that accepts every connection and closes it at once:
// enough to stand in for an emulator whose ADB port is only probed with a
// connect. Accepting keeps its backlog from filling up over many probes.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "core/socket.h"

namespace talmyr::testing {

class AcceptingListener {
public:
    // Listens on 127.0.0.1:port (0 picks one); check valid() and error().
    explicit AcceptingListener(int port);
    ~AcceptingListener();
    AcceptingListener(const AcceptingListener&) = delete;
    AcceptingListener& operator=(const AcceptingListener&) = delete;

    bool valid() const { return listener_.valid(); }
    int port() const { return listener_.port(); }
    const std::string& error() const { return error_; }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }

private:
    std::string error_;  // before listener_: filled while listener_ is made
    TcpListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace talmyr::testing
