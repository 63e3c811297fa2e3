#include "support/accepting_listener.h"

namespace talmyr::testing {

AcceptingListener::AcceptingListener(int port) : listener_(TcpListener::listen_on(port, &error_, 64)) {
    if (!listener_.valid()) return;
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            auto client = listener_.accept_for(Millis(20), nullptr);
            if (client) ++accepted_;  // closed as it goes out of scope
        }
    });
}

AcceptingListener::~AcceptingListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace talmyr::testing
