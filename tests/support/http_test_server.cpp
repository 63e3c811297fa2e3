/*
 * Accepts loopback connections on one thread and hands each to a thread of its own, which reads
 * one request head, records it, looks up the canned answer and sends it. The test's thread and the
 * handlers share the answers, the request log and the release flag under one mutex, and one
 * condition variable signals both a new request and the release. An answer is looked up when its
 * request arrives, so it has to be set before the client asks. The destructor wakes held handlers
 * and joins all threads before it closes the listener.
 */
#include "support/http_test_server.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace talmyr::testing {

namespace {

const char* reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

HttpTestServer::HttpTestServer() {
    std::string error;
    listener_ = TcpListener::listen_on(0, &error);
    if (!listener_.valid()) throw std::runtime_error("cannot listen: " + error);
    // Started last: serve() uses the listener, and the throw above must not leave a joinable
    // thread behind, which would end the program.
    acceptor_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
    // Set before release(), so that a woken handler sees it and returns without an answer. The
    // acceptor is joined before the handlers because it adds to handlers_.
    stopping_ = true;
    release();
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : handlers_) t.join();
    listener_.close();
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void HttpTestServer::answer(const std::string& path, HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

void HttpTestServer::redirect(const std::string& path, const std::string& to, int status) {
    HttpAnswer a;
    a.status = status;
    a.headers.push_back({"Location", to});
    a.body = "moved";
    answer(path, std::move(a));
}

void HttpTestServer::release() {
    std::lock_guard lock(mutex_);
    // Stays set, so a held answer requested later goes out at once.
    released_ = true;
    changed_.notify_all();
}

std::vector<HttpRequest> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool HttpTestServer::wait_for_request(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a request that came earlier counts too.
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(requests_.begin(), requests_.end(), [&](const HttpRequest& r) { return r.path == path; });
    });
}

void HttpTestServer::serve() {
    while (!stopping_) {
        std::string error;
        auto socket = listener_.accept_for(Millis(100), &error);
        if (!socket) continue;
        std::lock_guard lock(mutex_);
        handlers_.emplace_back([this, s = std::move(*socket)]() mutable { handle(std::move(s)); });
    }
}

void HttpTestServer::handle(TcpSocket socket) {
    // One request per connection: read the head up to the blank line.
    std::string head;
    char buf[1024];
    // The whole head is searched each time, as the blank line may be split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
        std::string error;
        long n = socket.recv_some(buf, sizeof buf, Millis(5000), &error);
        if (n <= 0) return;
        head.append(buf, static_cast<size_t>(n));
    }
    HttpRequest request;
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "GET /a.bin HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
    // 4.
    size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
    request.method = first.substr(0, sp1);
    request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    for (size_t at = line_end + 2; at < head.size();) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        std::string line = head.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = line.find_first_not_of(' ', colon + 1);
            // A repeated header keeps its last value.
            request.headers[lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
        }
        at = end + 2;
    }
    HttpAnswer answer;
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
        auto it = answers_.find(request.path);
        if (it == answers_.end()) {
            answer.status = 404;
            answer.body = "no such file";
        } else {
            answer = it->second;
        }
        // The wait gives up the mutex, so other requests and release() can go on meanwhile.
        if (answer.hold) changed_.wait(lock, [&] { return released_ || stopping_.load(); });
        if (stopping_) return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    // 0 sends the headers alone; a cut beyond the body's end sends all of it.
    out += answer.cut_after >= 0 ? answer.body.substr(0, static_cast<size_t>(answer.cut_after)) : answer.body;
    std::string error;
    socket.send_all(out, Millis(10000), &error);
    socket.shutdown_write();
}

}  // namespace talmyr::testing
