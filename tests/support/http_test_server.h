// A small HTTP/1.1 server on a free loopback port for download tests: each
// path has a canned answer (status, headers, body), optionally cut after some
// bytes or held back until the test releases it. Every request is recorded.
#pragma once

#include "core/socket.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talmyr::testing {

struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sends only this many body bytes (with the full Content-Length) and then
    // closes the connection; -1: the whole body.
    long cut_after = -1;
    // Sends nothing until release() (or the server's end).
    bool hold = false;
};

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
};

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();

    int port() const { return listener_.port(); }
    std::string url(const std::string& path) const;
    void answer(const std::string& path, HttpAnswer answer);
    // A redirect from `path` to `to` with status 302.
    void redirect(const std::string& path, const std::string& to, int status = 302);
    void release();
    std::vector<HttpRequest> requests() const;
    // Waits (real time) until a request for `path` has arrived.
    bool wait_for_request(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void serve();
    void handle(TcpSocket socket);

    TcpListener listener_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::map<std::string, HttpAnswer> answers_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> handlers_;
    std::thread acceptor_;
};

}  // namespace talmyr::testing
