/*
 * Checks the message encoding and the stream reader against each other and against fixed byte
 * positions. A header is six little-endian 32-bit words: command, two arguments, payload length,
 * checksum and magic. The reader takes bytes through feed in pieces of whatever size and hands out
 * whole messages through next, until an invalid header breaks it for good.
 */
#include "adb_message.h"

#include <gtest/gtest.h>

namespace devsim {
namespace {

TEST(AdbMessage, HeaderCarriesArgumentsLengthChecksumAndMagic) {
    std::string m = encode_message(kCmdWrte, 7, 9, "hi\x01");
    ASSERT_EQ(m.size(), kHeaderSize + 3);
    auto word = [&](size_t i) {
        uint32_t v = 0;
        // Goes from the highest byte to the lowest; the cast stops a negative char from setting
        // the upper bits.
        for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(m[i * 4 + b]);
        return v;
    };
    EXPECT_EQ(m.substr(0, 4), "WRTE");
    EXPECT_EQ(word(1), 7u);
    EXPECT_EQ(word(2), 9u);
    EXPECT_EQ(word(3), 3u);
    // The checksum is the plain sum of the payload bytes, here 104 + 105 + 1 = 210.
    EXPECT_EQ(word(4), uint32_t('h' + 'i' + 1));
    EXPECT_EQ(word(5), kCmdWrte ^ 0xffffffffu);
    EXPECT_EQ(payload_checksum("\xff\xff"), 510u);  // bytes are unsigned
}

TEST(AdbMessage, ReaderReassemblesMessagesFedByteByByte) {
    std::string stream = encode_message(kCmdCnxn, kAdbVersion, 4096, "host::features=shell_v2") +
                         encode_message(kCmdOkay, 1, 2, "") + encode_message(kCmdOpen, 5, 0, std::string("shell:echo hi\0", 14));
    MessageReader r;
    std::vector<Message> got;
    std::string err;
    // With one byte per feed, next has to answer nothing, without an error, until a message's last
    // byte is in.
    for (char c : stream) {
        r.feed(std::string_view(&c, 1));
        while (auto m = r.next(&err)) got.push_back(*m);
    }
    ASSERT_EQ(got.size(), 3u) << err;
    EXPECT_EQ(got[0].command, kCmdCnxn);
    EXPECT_EQ(got[0].arg1, 4096u);
    EXPECT_EQ(got[0].payload, "host::features=shell_v2");
    EXPECT_EQ(got[1].command, kCmdOkay);
    EXPECT_EQ(got[1].payload, "");
    EXPECT_EQ(got[2].arg0, 5u);
    EXPECT_EQ(got[2].payload, std::string("shell:echo hi\0", 14));
}

TEST(AdbMessage, ReaderRejectsBadMagicAndOversizedPayloadBeforeBuffering) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string bad_magic = encode_message(kCmdOkay, 1, 2, "");
    // Byte 20 starts the sixth word, the magic, which must be the command with its bits inverted.
    bad_magic[20] ^= 1;
    std::string huge = encode_header(kCmdWrte, 1, 2, "");
    // Bytes 12 to 15 hold the payload length; 0x20 in the third of them gives 0x200000, or
    // 2097152.
    huge[12] = 0;
    huge[13] = 0;
    huge[14] = 0x20;  // 2 MiB announced, nothing sent
    for (const Case& c : {Case{"magic", bad_magic}, Case{"size", huge}}) {
        MessageReader r(kMaxPayload);
        r.feed(c.bytes);
        std::string err;
        EXPECT_FALSE(r.next(&err)) << c.name;
        EXPECT_TRUE(r.broken()) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
        // Even a well-formed message must not revive the reader, as the message boundaries are
        // lost after a bad header.
        r.feed(encode_message(kCmdOkay, 1, 2, ""));
        EXPECT_FALSE(r.next(&err)) << c.name << ": a broken stream stays broken";
    }
}

TEST(AdbMessage, BannerNamesModelAndNoFeatures) {
    EXPECT_EQ(device_banner("p", "TalmyrSim", "d"),
              "device::ro.product.name=p;ro.product.model=TalmyrSim;ro.product.device=d;features=");
    EXPECT_EQ(command_name(kCmdClse), "CLSE");
    EXPECT_EQ(command_name(0x12345678), "0x12345678");
}

}  // namespace
}  // namespace devsim
