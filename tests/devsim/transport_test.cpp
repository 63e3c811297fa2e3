// The device side of the transport, spoken to directly as the adb server would.
#include "adb_message.h"
#include "core/socket.h"
#include "devsim.h"

#include <gtest/gtest.h>

namespace devsim {
namespace {

using namespace std::chrono_literals;
using talmyr::TcpSocket;

// The host's end of one connection. It sends its own stream id as arg0 and the device's as arg1;
// in messages from the device the two are swapped.
class Host {
public:
    explicit Host(int port) {
        std::string err;
        sock = TcpSocket::connect_to("127.0.0.1", port, 2000ms, &err);
        EXPECT_TRUE(sock.valid()) << err;
    }
    void send(uint32_t cmd, uint32_t a0, uint32_t a1, const std::string& payload) {
        std::string err;
        // ASSERT leaves this function alone, not the calling test, so a caller continues after a
        // failed send.
        ASSERT_TRUE(sock.send_all(encode_message(cmd, a0, a1, payload), 2000ms, &err)) << err;
    }
    void send_raw(const std::string& bytes) {
        std::string err;
        // The result is ignored because the device may close the link while broken bytes are still
        // being sent.
        sock.send_all(bytes, 2000ms, &err);
    }
    // The next message, or nullopt on time-out or close (`closed` tells which).
    std::optional<Message> next(std::chrono::milliseconds timeout = 5000ms) {
        std::string err;
        for (;;) {
            // Buffered messages go first, since one read can bring several; a partial one stays in
            // the reader until more bytes arrive. The time-out applies to each read, not to the
            // whole wait.
            if (auto m = reader.next(&err)) return m;
            char buf[65536];
            long n = sock.recv_some(buf, sizeof buf, timeout, &err);
            if (n <= 0) {
                // Zero bytes means an orderly close, and an error other than a time-out also
                // counts as closed.
                closed = n == 0 || err.find("timed out") == std::string::npos;
                return std::nullopt;
            }
            reader.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    }
    void handshake(uint32_t maxdata) {
        // The second argument is the largest payload that this host accepts, which limits the
        // device's chunks.
        send(kCmdCnxn, 0x01000001, maxdata, "host::features=shell_v2,cmd");
        auto m = next();
        ASSERT_TRUE(m);
        ASSERT_EQ(m->command, kCmdCnxn);
        EXPECT_EQ(m->arg0, kAdbVersion);
        EXPECT_EQ(m->payload.rfind("device::", 0), 0u);
        EXPECT_NE(m->payload.find("ro.product.model=TalmyrSim;"), std::string::npos);
        // ";features=" is 10 characters long, so finding it at the very end means that nothing
        // follows the equals sign.
        EXPECT_EQ(m->payload.substr(m->payload.size() - 10), ";features=") << "no features advertised";
    }
    // Opens a service and collects its output, acknowledging every chunk.
    std::string run(uint32_t id, const std::string& service, size_t* largest_chunk = nullptr) {
        // The zero byte ends the service name on the wire and has to be appended explicitly.
        send(kCmdOpen, id, 0, service + std::string(1, '\0'));
        auto ok = next();
        EXPECT_TRUE(ok && ok->command == kCmdOkay && ok->arg1 == id);
        if (!ok) return {};
        uint32_t dev = ok->arg0;
        std::string out;
        for (;;) {
            auto m = next();
            if (!m) {
                ADD_FAILURE() << "no close from the device";
                return out;
            }
            EXPECT_EQ(m->arg0, dev);
            EXPECT_EQ(m->arg1, id);
            if (m->command == kCmdClse) return out;
            EXPECT_EQ(m->command, kCmdWrte);
            if (largest_chunk) *largest_chunk = std::max(*largest_chunk, m->payload.size());
            out += m->payload;
            // The device waits for this before its next chunk; without it the loop would end in a
            // time-out.
            send(kCmdOkay, id, dev, "");
        }
    }

    TcpSocket sock;
    MessageReader reader;
    bool closed = false;
};

// Every test gets its own started emulator, so stalls and refusals set in one do not reach
// another.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(emu.start(&err)) << err;
    }
    Emulator emu;
};

TEST_F(TransportTest, ServiceOutputIsChunkedByMaxdataAndPacedByAcknowledgements) {
    Host h(emu.port());
    h.handshake(4096);
    EXPECT_EQ(h.run(7, "shell:echo hi"), "hi\n");
    size_t largest = 0;
    std::string raw = h.run(8, "exec:screencap", &largest);
    // Four bytes per pixel plus 16 more make 8294416 bytes. With chunks of 4096 that is 2025 full
    // ones and a last one of 16.
    EXPECT_EQ(raw.size(), 16u + 1080u * 1920u * 4u);
    EXPECT_EQ(largest, 4096u);

    // Without an acknowledgement the device sends nothing more.
    h.send(kCmdOpen, 9, 0, std::string("exec:screencap\0", 15));
    auto ok = h.next();
    ASSERT_TRUE(ok && ok->command == kCmdOkay);
    auto first = h.next();
    ASSERT_TRUE(first && first->command == kCmdWrte);
    EXPECT_FALSE(h.next(300ms)) << "a second chunk before the first was acknowledged";
    // Tells silence from a lost link: the wait above must have ended by time-out.
    EXPECT_FALSE(h.closed);
    // Closing the stream from the host side ends it; the connection stays usable.
    h.send(kCmdClse, 9, ok->arg0, "");
    // run expects the next message to belong to stream 10, so a late chunk of stream 9 would fail
    // here.
    EXPECT_EQ(h.run(10, "shell:echo after"), "after\n");
}

TEST_F(TransportTest, HostWritesAreAcknowledgedAndFailedOpensClosed) {
    Host h(emu.port());
    h.handshake(256 * 1024);
    // A stalled reply keeps the stream open while the host writes to it.
    emu.stall_service("cat", 2000);
    h.send(kCmdOpen, 3, 0, std::string("shell:cat\0", 10));
    auto ok = h.next();
    ASSERT_TRUE(ok && ok->command == kCmdOkay);
    // Sent within the two seconds of the stall, so the acknowledgement has to come before the
    // command's own output.
    h.send(kCmdWrte, 3, ok->arg0, "ls\n");
    auto ack = h.next();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->command, kCmdOkay);
    EXPECT_EQ(ack->arg0, ok->arg0);
    EXPECT_EQ(ack->arg1, 3u);
    std::string out;
    for (;;) {
        auto m = h.next();
        ASSERT_TRUE(m);
        if (m->command == kCmdClse) break;
        out += m->payload;
        h.send(kCmdOkay, 3, m->arg0, "");
    }
    EXPECT_EQ(out, "/system/bin/sh: cat: not found\n");
    h.send(kCmdOpen, 4, 0, std::string("sync:\0", 6));
    auto refused = h.next();
    ASSERT_TRUE(refused);
    // A service that cannot be opened is answered with a close instead of an okay. No device
    // stream exists, hence the id 0.
    EXPECT_EQ(refused->command, kCmdClse);
    EXPECT_EQ(refused->arg0, 0u);
    EXPECT_EQ(refused->arg1, 4u);
}

TEST_F(TransportTest, BrokenFramingClosesTheConnection) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string bad_magic = encode_message(kCmdCnxn, 0x01000000, 4096, "host::");
    // Byte 20 is where the header's last field, the magic, begins; it must be the inverse of the
    // command, so flipping bits breaks it.
    bad_magic[20] ^= 0x55;
    std::string huge = encode_header(kCmdWrte, 1, 1, "");
    // The length is little-endian in bytes 12 to 15, so this sets its highest byte. No payload
    // follows: the device has to give up on the header alone.
    huge[15] = 0x7f;  // about 2 GB announced
    for (const Case& c : {Case{"bad magic", bad_magic}, Case{"oversized payload", huge}}) {
        Host h(emu.port());
        h.send_raw(c.bytes);
        EXPECT_FALSE(h.next(5000ms)) << c.name;
        EXPECT_TRUE(h.closed) << c.name;
    }
    // A broken link must not take the listener down with it.
    Host fine(emu.port());
    fine.handshake(4096);
}

TEST_F(TransportTest, RefusedConnectionsAreClosedAtOnce) {
    emu.set_refuse_connections(true);
    // The constructor still expects a successful connect, so a refusal shows as a close afterwards
    // and not as a failed connect.
    Host h(emu.port());
    h.send(kCmdCnxn, 0x01000000, 4096, "host::");
    EXPECT_FALSE(h.next(5000ms));
    EXPECT_TRUE(h.closed);
    emu.set_refuse_connections(false);
    Host again(emu.port());
    again.handshake(4096);
}

// A dropped link counts until its reader has ended (with the replies it was
// serving cut short); once wait_for_dropped says so, only links made since
// count.
TEST_F(TransportTest, DroppedConnectionsStopCountingOnceTheirReadersEnd) {
    Host a(emu.port()), b(emu.port());
    a.handshake(4096);
    b.handshake(4096);
    emu.stall_service("echo", 60000);
    a.send(kCmdOpen, 1, 0, std::string("shell:echo hi\0", 14));
    // Makes sure that the stalled reply is being served before the links are dropped.
    ASSERT_TRUE(emu.wait_for_command("echo hi", 30s));
    EXPECT_EQ(emu.connection_count(), 2);
    emu.drop_connections();
    // Lifted for the new link, whose echo would otherwise be held up as well.
    emu.stall_service("echo", 0);
    Host c(emu.port());
    c.handshake(4096);
    // The limit of 30 s is shorter than the 60 s stall, so this succeeds only if the drop
    // interrupts the waiting reply.
    ASSERT_TRUE(emu.wait_for_dropped(30s));
    EXPECT_EQ(emu.connection_count(), 1);
    EXPECT_TRUE(emu.wait_for_connection(30s));
    EXPECT_EQ(c.run(2, "shell:echo again"), "again\n");
    for (Host* old : {&a, &b}) {
        // Reads away whatever arrived before the drop, such as the okay for the opened stream,
        // until the close shows.
        while (old->next()) {
        }
        EXPECT_TRUE(old->closed);
    }
}

}  // namespace
}  // namespace devsim
