// The device side of the adb transport on a loopback TCP port, as an
// emulator's adbd plays it: the accept loop and one connection per adb
// server link, each request served from the DeviceState it is given.
#pragma once

#include "core/socket.h"
#include "device_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace devsim {

struct Connection;

class Transport : public std::enable_shared_from_this<Transport> {
public:
    explicit Transport(std::shared_ptr<DeviceState> device);

    // Listens on 127.0.0.1:`port` (0: a free port) and accepts in a thread of
    // its own; true at once when it already runs.
    bool start(int port, std::string* error);
    // Closes the listener and every connection; waits for all threads.
    void stop();
    bool running() const { return accept_thread_.joinable(); }
    // The port listened on (kept after stop(), for a restart).
    int port() const { return port_; }

    // Open connections (their reader still running).
    int connection_count() const;
    bool wait_for_connection(std::chrono::milliseconds timeout) const;
    // Waits until every connection closed so far has ended its reader, so
    // that connection_count() counts live links only.
    bool wait_for_dropped(std::chrono::milliseconds timeout) const;
    // Closes every connection's socket now.
    void drop_all();

    const std::shared_ptr<DeviceState> device;

private:
    friend struct Connection;
    void accept_loop();

    talmyr::TcpListener listener_;
    int port_ = 0;
    std::thread accept_thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex conn_mu;
    mutable std::condition_variable conn_cv;
    std::list<std::shared_ptr<Connection>> conns_;
};

}  // namespace devsim
