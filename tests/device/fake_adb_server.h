// A stand-in ADB server on a loopback port for fault tests: it answers the
// host requests the client sends with whatever a test scripts, including
// garbage that no real server sends. Every request it receives is recorded.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/socket.h"
#include "device/adb/wire.h"

namespace talmyr::testing {

class FakeAdbServer {
public:
    // One client connection: read its requests, answer them.
    class Session {
    public:
        explicit Session(TcpSocket& s) : sock_(s) {}
        // The next 4-hex framed request, or "" when the client closed or stalled.
        std::string next_request() {
            char len[4];
            if (!sock_.recv_exact(len, 4, Millis(3000), nullptr)) return {};
            auto n = adb::parse_hex4(std::string_view(len, 4));
            if (!n || *n == 0) return {};
            std::string payload(*n, '\0');
            if (!sock_.recv_exact(payload.data(), *n, Millis(3000), nullptr)) return {};
            return payload;
        }
        void send(std::string_view bytes) { sock_.send_all(bytes, Millis(3000), nullptr); }
        void okay() { send("OKAY"); }
        void okay_text(const std::string& text) { send("OKAY" + counted(text)); }
        void fail(const std::string& text) { send("FAIL" + counted(text)); }
        static std::string counted(const std::string& text) { return adb::encode_request(text).value_or("0000"); }

    private:
        TcpSocket& sock_;
    };

    // Answers a device service ("exec:screencap", "shell:..."); the session
    // has already said OKAY to the transport, not yet to the service.
    using ServiceHandler = std::function<void(Session&, const std::string& service)>;

    FakeAdbServer() {
        std::string err;
        listener_ = TcpListener::listen_on(0, &err);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeAdbServer() {
        stop_ = true;
        thread_.join();
    }

    int port() const { return listener_.port(); }

    // What the host requests answer; change before the client runs.
    std::string state = "device";
    std::vector<std::string> first_states;  // answered (one each) before `state`
    std::string connect_reply = "connected to ";  // the address is appended
    bool fail_connect = false;
    std::string transport_fail;  // non-empty: host:transport fails with this text
    ServiceHandler on_service = [](Session& s, const std::string&) {
        s.okay();
    };

    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Requests that open a device service ("shell:...", "exec:...").
    std::vector<std::string> services() {
        std::vector<std::string> out;
        for (auto& r : requests())
            if (r.rfind("shell:", 0) == 0 || r.rfind("exec:", 0) == 0) out.push_back(r);
        return out;
    }

private:
    void record(const std::string& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
    }

    void run() {
        while (!stop_) {
            auto c = listener_.accept_for(Millis(50), nullptr);
            if (!c) continue;
            Session s(*c);
            std::string req = s.next_request();
            if (req.empty()) continue;
            record(req);
            if (req == "host:version") {
                s.okay_text("0029");
            } else if (req.rfind("host:connect:", 0) == 0) {
                if (fail_connect)
                    s.fail("connection refused by test");
                else
                    s.okay_text(connect_reply + req.substr(13));
            } else if (req.rfind("host-serial:", 0) == 0) {
                if (!first_states.empty()) {
                    s.okay_text(first_states.front());
                    first_states.erase(first_states.begin());
                } else {
                    s.okay_text(state);
                }
            } else if (req.rfind("host:transport:", 0) == 0) {
                if (!transport_fail.empty()) {
                    s.fail(transport_fail);
                    continue;
                }
                s.okay();
                std::string service = s.next_request();
                if (service.empty()) continue;
                record(service);
                on_service(s, service);
            } else {
                s.fail("unknown host service");
            }
        }
    }

    TcpListener listener_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace talmyr::testing
