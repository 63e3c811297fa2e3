/*
 * Exercises TCP sockets over loopback: a full exchange, a silent peer, and targets that cannot be
 * reached. The listener asks for port 0, so the system picks a free one and port() tells the
 * client where to connect. Calls take a time limit and an optional error text, and the tests check
 * the reason as well as the failure.
 */
#include "core/socket.h"

#include <gtest/gtest.h>

#include <chrono>

#include <thread>

using namespace talmyr;

TEST(TcpSocket, EchoesOverLoopbackAndSeesEof) {
    std::string err;
    TcpListener listener = TcpListener::listen_on(0, &err);
    ASSERT_TRUE(listener.valid()) << err;
    // The server side passes nullptr for the error text because err belongs to the main thread;
    // writing it from both would be a data race.
    std::thread server([&] {
        auto c = listener.accept_for(Millis(2000), nullptr);
        ASSERT_TRUE(c.has_value());
        char buf[5];
        ASSERT_TRUE(c->recv_exact(buf, 5, Millis(2000), nullptr));
        c->send_all(std::string_view(buf, 5), Millis(2000), nullptr);
        c->close();
    });
    TcpSocket s = TcpSocket::connect_to("127.0.0.1", listener.port(), Millis(2000), &err);
    ASSERT_TRUE(s.valid()) << err;
    ASSERT_TRUE(s.send_all("hello", Millis(2000), &err)) << err;
    char back[5];
    ASSERT_TRUE(s.recv_exact(back, 5, Millis(2000), &err)) << err;
    EXPECT_EQ(std::string(back, 5), "hello");
    char more;
    // Zero means the peer closed its end, which is distinct from a failure or time-out. The five
    // echoed bytes were read before, so nothing is left ahead of the close.
    EXPECT_EQ(s.recv_some(&more, 1, Millis(2000), &err), 0);  // orderly close
    server.join();
}

TEST(TcpSocket, ReadTimesOutWhenPeerStalls) {
    std::string err;
    TcpListener listener = TcpListener::listen_on(0, &err);
    ASSERT_TRUE(listener.valid());
    TcpSocket s = TcpSocket::connect_to("127.0.0.1", listener.port(), Millis(2000), &err);
    ASSERT_TRUE(s.valid());
    // The accepted connection is kept in a variable though it is never used: if it were destroyed,
    // the client could see a close instead of a stall.
    auto accepted = listener.accept_for(Millis(2000), nullptr);
    char buf[4];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.recv_exact(buf, 4, Millis(150), &err));
    EXPECT_NE(err.find("timed out"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(TcpSocket, RefusedAndInvalidTargetsFailWithReason) {
    std::string err;
    int port = pick_free_port();
    ASSERT_GT(port, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TcpSocket::connect_to("127.0.0.1", port, Millis(8000), &err).valid());
    EXPECT_FALSE(err.empty());
    // A refused connect is told at once, not by waiting out the time-out.
    EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    for (int bad : {0, -1, 65536, 70000}) {
        // Cleared each round so that the message of the previous port cannot satisfy the check.
        err.clear();
        EXPECT_FALSE(TcpSocket::connect_to("127.0.0.1", bad, Millis(100), &err).valid());
        EXPECT_NE(err.find("invalid port"), std::string::npos) << bad;
    }
    // The address is followed by shell text; it must be refused as a whole, not read up to the
    // first odd character.
    EXPECT_FALSE(TcpSocket::connect_to("127.0.0.1; rm -rf /", 5555, Millis(100), &err).valid());
    EXPECT_NE(err.find("invalid address"), std::string::npos);
    EXPECT_FALSE(port_accepts(port, Millis(200)));
}
