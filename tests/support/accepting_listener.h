// A loopback TCP server that accepts every connection and closes it at once:
// enough to stand in for an emulator whose ADB port is only probed with a
// connect. Accepting keeps its backlog from filling up over many probes.
// Given an answer, it stands in for another program on a port instead: one
// that answers what is no ADB reply, or that never answers.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/socket.h"

namespace talmyr::testing {

// What the listener does with each connection after accepting it. Empty
// `reply` and no `hold`: it closes it at once.
struct ListenerAnswer {
    // Sent once the client's first bytes came (or a second passed), then
    // the connection closes, unless held.
    std::string reply;
    // The connection stays open, and silent after any reply, until the
    // listener ends.
    bool hold = false;
};

class AcceptingListener {
public:
    // Listens on 127.0.0.1:port (0 picks one); check valid() and error().
    explicit AcceptingListener(int port, ListenerAnswer answer = {});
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
    const ListenerAnswer answer_;
    std::vector<TcpSocket> held_;  // only the accepting thread touches it
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

}  // namespace talmyr::testing
