#include "support/accepting_listener.h"

namespace talmyr::testing {

AcceptingListener::AcceptingListener(int port, ListenerAnswer answer)
    : listener_(TcpListener::listen_on(port, &error_, 64)), answer_(std::move(answer)) {
    if (!listener_.valid()) return;
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            auto client = listener_.accept_for(Millis(20), nullptr);
            if (!client) continue;
            ++accepted_;
            if (!answer_.reply.empty()) {
                // The request is read first, so that the close that follows
                // is an orderly one and the reply arrives whole.
                char request[512];
                client->recv_some(request, sizeof request, Millis(1000), nullptr);
                client->send_all(answer_.reply, Millis(1000), nullptr);
            }
            if (answer_.hold) held_.push_back(std::move(*client));
            // Otherwise closed as it goes out of scope.
        }
    });
}

AcceptingListener::~AcceptingListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace talmyr::testing
