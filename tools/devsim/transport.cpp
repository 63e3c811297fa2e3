/*
 * Plays the device's end of an adb transport over TCP. An accept loop gives each connection a
 * reader thread, and each supported open gets a worker that fetches the device's reply and sends
 * it in chunks, while the reader stays free to take acknowledgements. `write_mu` keeps messages
 * whole on the socket, `mu` guards streams and the dead flag, and `conn_mu` guards the connection
 * list; `mu` is taken inside the other two, never around them. Ending runs in order: kill wakes
 * everyone, the reader joins its workers and sets `finished`, then the accept loop or stop joins
 * the reader.
 */
#include "transport.h"

#include "adb_message.h"
#include "shell_command.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace devsim {
namespace {

using talmyr::Millis;

constexpr Millis kWriteTimeout{10000};
constexpr Millis kAckTimeout{15000};
// The token an AUTH asks the server to sign (its 20 bytes are never checked).
constexpr std::string_view kAuthChallenge = "devsim-auth-token-20";

void shutdown_socket(intptr_t fd) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
#endif
}

}  // namespace

// One transport connection from the adb server, with its streams.
struct Connection : std::enable_shared_from_this<Connection> {
    struct Stream {
        // `local` is our id and `remote` the peer's. Messages we send carry ours first; messages
        // we receive carry ours in arg1.
        uint32_t local = 0, remote = 0;
        bool awaiting_ack = false;
        bool closed = false;
    };
    struct Worker {
        std::thread thread;
        // Set as the thread's last step, so reap_workers can join it without waiting for a running
        // command.
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Weak, because the transport's list holds the connections and a strong pointer back would
    // form a cycle. Each use locks it and handles null.
    std::weak_ptr<Transport> transport;
    talmyr::TcpSocket sock;
    std::mutex write_mu;
    std::mutex mu;
    std::condition_variable cv;
    bool dead = false;
    bool silent = false;  // accepted while the device kept its connections silent
    // `dead` says the connection has been told to end; `finished` says its workers are joined and
    // the reader is about to return.
    std::atomic<bool> finished{false};
    uint32_t maxdata = 4096;
    // Starts at 1, since a close carrying 0 as our id stands for a failed open.
    uint32_t next_id = 1;
    std::map<uint32_t, std::shared_ptr<Stream>> streams;
    // Touched by the reader thread alone, so it needs no lock.
    std::list<Worker> workers;
    std::thread reader;
    std::minstd_rand noise_{7};
    uint64_t garbled_ = 0;

    // Can be called from any thread and more than once; only the first call acts. It shuts the
    // socket down rather than closing it, because the reader may still be receiving on it. The
    // notify ends waits in pause and write_stream.
    void kill() {
        {
            std::lock_guard lock(mu);
            if (dead) return;
            dead = true;
        }
        shutdown_socket(sock.native());
        cv.notify_all();
    }

    bool closed() {
        std::lock_guard lock(mu);
        return dead;
    }

    bool send(uint32_t cmd, uint32_t a0, uint32_t a1, std::string_view payload) {
        // Held for the whole call, so a message sent in two parts cannot be mixed with another
        // thread's. It also guards `noise_` and `garbled_`. A failed send calls kill, which takes
        // `mu`, so a caller must not hold `mu`.
        std::lock_guard lock(write_mu);
        std::string err;
        bool ok;
        std::string scrambled;
        auto t = transport.lock();
        if (t && t->device->sends_garbage()) {
            // The stream's data turns to noise; now and then a message's
            // header does too, and the server drops the link.
            const bool whole = ++garbled_ % 8 == 0;
            // Every eighth message is replaced whole, header included, by noise of the same
            // length. In the other seven only a WRTE payload is replaced, and its header is then
            // built from the noise.
            scrambled.resize(whole ? encode_header(cmd, a0, a1, payload).size() + payload.size()
                                   : cmd == kCmdWrte ? payload.size() : 0);
            for (char& ch : scrambled) ch = static_cast<char>(noise_());
            if (whole) {
                ok = sock.send_all(scrambled, kWriteTimeout, &err);
                if (!ok) kill();
                return ok;
            }
            if (cmd == kCmdWrte) payload = scrambled;
        }
        // A small message goes out in one write; a larger one goes in two, which saves joining
        // header and payload in a new buffer.
        if (payload.size() <= 4096) {
            ok = sock.send_all(encode_message(cmd, a0, a1, payload), kWriteTimeout, &err);
        } else {
            ok = sock.send_all(encode_header(cmd, a0, a1, payload), kWriteTimeout, &err) &&
                 sock.send_all(payload, kWriteTimeout, &err);
        }
        if (!ok) kill();  // a peer that stops reading or went away ends the connection
        return ok;
    }

    // Sleeps up to `ms`, or less when the connection dies.
    void pause(int ms) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, Millis(ms), [&] { return dead; });
    }

    // Sends `data` in chunks of at most maxdata, each after the previous one
    // was acknowledged; stops after `limit` bytes. False when the stream or
    // the connection closed on the way.
    bool write_stream(const std::shared_ptr<Stream>& s, std::string_view data, size_t limit) {
        size_t off = 0;
        size_t end = std::min(limit, data.size());
        while (off < end) {
            // With maxdata at 4096, 10000 bytes go out as 4096, 4096 and 1808.
            size_t n = std::min<size_t>(maxdata, end - off);
            {
                std::unique_lock lock(mu);
                if (!cv.wait_for(lock, kAckTimeout, [&] { return dead || s->closed || !s->awaiting_ack; })) return false;
                if (dead || s->closed) return false;
                // Must be set before sending: the reader may handle the acknowledgement before
                // send returns, and setting the flag afterwards would undo that and stall the
                // stream until the time-out.
                s->awaiting_ack = true;
            }
            if (!send(kCmdWrte, s->local, s->remote, data.substr(off, n))) return false;
            off += n;
        }
        // The last chunk's acknowledgement comes before our close, as adbd waits for it.
        std::unique_lock lock(mu);
        // With no data the flag was never set, so this returns at once.
        cv.wait_for(lock, kAckTimeout, [&] { return dead || s->closed || !s->awaiting_ack; });
        return !dead && !s->closed;
    }

    // Runs one service request against the device and sends its reply.
    void serve(std::shared_ptr<Stream> s, ServiceRequest req, double arrived) {
        auto t = transport.lock();
        if (!t) return;
        DeviceState::Reply reply = t->device->serve(req.service, req.command, arrived);
        const Bytes& out = reply.out;
        if (reply.stall_ms > 0) pause(reply.stall_ms);
        if (reply.drop_mid) {
            // Of 1001 bytes, 500 are sent; then the links are cut with no close message for the
            // stream.
            size_t half = out->size() / 2;
            write_stream(s, *out, half);
            t->drop_all();
            return;
        }
        bool ok = write_stream(s, *out, out->size());
        if (ok) send(kCmdClse, s->local, s->remote, {});
        {
            std::lock_guard lock(mu);
            // If the peer closed the stream first, the reader has already removed it and this does
            // nothing.
            streams.erase(s->local);
        }
        // Comes after the close message, so the reply is sent in full before the links go.
        // drop_all only kills and joins nothing, so a worker can call it on its own connection.
        if (reply.after != DeviceState::After::Nothing) t->drop_all();
    }

    // Runs on the reader thread, so no worker ever joins itself. With `all` it blocks until every
    // worker returns, so the connection must be killed first to end their waits.
    void reap_workers(bool all) {
        for (auto it = workers.begin(); it != workers.end();) {
            if (all || it->done->load()) {
                if (it->thread.joinable()) it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(Message m) {
        switch (m.command) {
            case kCmdCnxn: {
                auto t = transport.lock();
                // A silent connection stays open but gets no answer to its CNXN.
                if (!t || silent) return;
                // The peer's limit bounds our chunks. The lower bound matters: with 0,
                // write_stream would send empty chunks and never advance.
                maxdata = std::clamp<uint32_t>(m.arg1, 256, kMaxPayload);
                if (t->device->refuses_keys()) {
                    send(kCmdAuth, kAuthToken, 0, kAuthChallenge);
                    break;
                }
                send(kCmdCnxn, kAdbVersion, kMaxPayload, t->device->banner());
                break;
            }
            case kCmdAuth: {
                // A signature is refused with a new token until the server
                // has no key left and sends its public key: the device then
                // waits for the player, who never answers.
                auto t = transport.lock();
                // Only signatures are answered; a public key gets no reply. Once the device stops
                // refusing keys, the next signature is met with the banner.
                if (!t || m.arg0 != kAuthSignature) break;
                if (t->device->refuses_keys()) {
                    send(kCmdAuth, kAuthToken, 0, kAuthChallenge);
                } else {
                    send(kCmdCnxn, kAdbVersion, kMaxPayload, t->device->banner());
                }
                break;
            }
            case kCmdOpen: {
                auto t = transport.lock();
                if (!t) return;
                ServiceRequest req = parse_service(m.payload);
                // Taken on the reader thread, so the time does not include starting the worker.
                double arrived = t->device->clock->now();
                bool supported = req.service == "shell" || req.service == "exec" || req.service == "reboot";
                if (!supported || m.arg0 == 0) {
                    t->device->record_refused(req.service, req.command, arrived);
                    send(kCmdClse, 0, m.arg0, {});  // a failed open
                    break;
                }
                auto s = std::make_shared<Stream>();
                {
                    std::lock_guard lock(mu);
                    s->local = next_id++;
                    s->remote = m.arg0;
                    streams[s->local] = s;
                }
                // Sent before the worker exists, so the peer learns our id before any data for the
                // stream.
                send(kCmdOkay, s->local, s->remote, {});
                reap_workers(false);
                auto done = std::make_shared<std::atomic<bool>>(false);
                // The captured shared pointer keeps the connection alive for as long as the worker
                // runs.
                workers.push_back({std::thread([self = shared_from_this(), s, req, done, arrived] {
                                       self->serve(s, req, arrived);
                                       done->store(true);
                                   }),
                                   done});
                break;
            }
            case kCmdOkay: {
                std::lock_guard lock(mu);
                auto it = streams.find(m.arg1);
                if (it != streams.end()) it->second->awaiting_ack = false;
                cv.notify_all();
                break;
            }
            case kCmdWrte: {
                // Input from the host side (stdin of a shell): acknowledged and dropped.
                bool known;
                {
                    std::lock_guard lock(mu);
                    // Copied out under the lock so that send runs without `mu`, which it may need
                    // itself.
                    known = streams.count(m.arg1) > 0;
                }
                if (known) send(kCmdOkay, m.arg1, m.arg0, {});
                break;
            }
            case kCmdClse: {
                std::lock_guard lock(mu);
                auto it = streams.find(m.arg1);
                if (it != streams.end()) {
                    // The worker holds its own pointer to the stream, so removing it from the map
                    // is not enough; this flag is what stops write_stream.
                    it->second->closed = true;
                    streams.erase(it);
                }
                cv.notify_all();
                break;
            }
            default:
                break;
        }
    }

    void run() {
        MessageReader reader_state;
        std::vector<char> buf(256 * 1024);
        for (;;) {
            {
                std::lock_guard lock(mu);
                if (dead) break;
            }
            std::string err;
            long n = sock.recv_some(buf.data(), buf.size(), Millis(1000), &err);
            if (n == 0) break;
            if (n < 0) {
                // The one-second time-out is only a chance to look at `dead` again; any other
                // error ends the loop.
                if (err.find("timed out") != std::string::npos) continue;
                break;
            }
            reader_state.feed(std::string_view(buf.data(), static_cast<size_t>(n)));
            while (auto m = reader_state.next(&err)) handle(std::move(*m));
            if (reader_state.broken()) break;
        }
        // Must come before joining: it wakes workers waiting for an acknowledgement or pausing,
        // which would otherwise hold up the join.
        kill();
        reap_workers(true);
        // Set under the waiters' lock, so none checks before and sleeps after.
        if (auto t = transport.lock()) {
            {
                std::lock_guard lock(t->conn_mu);
                finished = true;
            }
            t->conn_cv.notify_all();
        } else {
            finished = true;
        }
    }
};

Transport::Transport(std::shared_ptr<DeviceState> d) : device(std::move(d)) {}

bool Transport::start(int want, std::string* error) {
    // Already running: this succeeds without looking at `want`.
    if (accept_thread_.joinable()) return true;
    std::string err;
    listener_ = talmyr::TcpListener::listen_on(want, &err);
    if (!listener_.valid()) {
        if (error) *error = "cannot listen on port " + std::to_string(want) + ": " + err;
        return false;
    }
    port_ = listener_.port();
    stopping_ = false;
    accept_thread_ = std::thread([this] { accept_loop(); });
    return true;
}

void Transport::stop() {
    if (!accept_thread_.joinable()) return;
    // Set before the wake-up connection below, so the accept loop sees it as soon as the accept
    // returns and does not serve that connection.
    stopping_ = true;
    // Wake the accept wait at once instead of waiting out its time-out.
    talmyr::port_accepts(port_, Millis(200));
    accept_thread_.join();
    listener_.close();
    std::list<std::shared_ptr<Connection>> cs;
    {
        // The accept thread is gone by now, so no connection can be added after the swap. The
        // joins below need `conn_mu` free, because each reader takes it on its way out.
        std::lock_guard lock(conn_mu);
        cs.swap(conns_);
    }
    for (auto& c : cs) c->kill();
    for (auto& c : cs)
        if (c->reader.joinable()) c->reader.join();
}

int Transport::connection_count() const {
    std::lock_guard lock(conn_mu);
    int n = 0;
    for (const auto& c : conns_)
        if (!c->finished) ++n;
    return n;
}

bool Transport::wait_for_connection(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(conn_mu);
    return conn_cv.wait_for(lock, timeout, [&] {
        for (const auto& c : conns_)
            if (!c->finished) return true;
        return false;
    });
}

// Waits until no connection is killed but still winding down. Live connections do not hold it up,
// and with none at all it returns true at once.
bool Transport::wait_for_dropped(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(conn_mu);
    return conn_cv.wait_for(lock, timeout, [&] {
        for (const auto& c : conns_)
            if (!c->finished && c->closed()) return false;
        return true;
    });
}

void Transport::drop_all() {
    std::vector<std::shared_ptr<Connection>> cs;
    {
        // The list is copied so that kill runs without `conn_mu`; the shared pointers keep the
        // connections alive meanwhile.
        std::lock_guard lock(conn_mu);
        cs.assign(conns_.begin(), conns_.end());
    }
    for (auto& c : cs) c->kill();
}

void Transport::accept_loop() {
    while (!stopping_) {
        std::string err;
        auto s = listener_.accept_for(Millis(1000), &err);
        {
            // Reap connections whose reader has ended.
            std::lock_guard lock(conn_mu);
            for (auto it = conns_.begin(); it != conns_.end();) {
                if ((*it)->finished) {
                    // Joining under `conn_mu` cannot deadlock: `finished` was set under this same
                    // lock, so a reader seen as finished has already let go of it.
                    if ((*it)->reader.joinable()) (*it)->reader.join();
                    it = conns_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        conn_cv.notify_all();
        if (!s || stopping_) continue;
        if (device->refuses_connections()) {
            s->close();
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->transport = weak_from_this();
        c->sock = std::move(*s);
        c->silent = device->silent_connections();
        {
            std::lock_guard lock(conn_mu);
            conns_.push_back(c);
            // Started under the lock, so even a reader that ends at once cannot be seen as
            // finished before `reader` is assigned.
            c->reader = std::thread([c] { c->run(); });
        }
        conn_cv.notify_all();
    }
}

}  // namespace devsim
