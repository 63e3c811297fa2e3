/*
 * Checks SHA-256 digests of texts and files against published vectors, and checks that the way the
 * input is fed in does not matter. Sha256 collects input through update and yields the digest from
 * finish; sha256_hex and sha256_file_hex give it as hex text in one call.
 */
#include "core/sha256.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace talmyr;

TEST(Sha256, KnownVectors) {
    struct Case { std::string in; const char* digest; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'x'), nullptr},  // padding fits in one block
        {std::string(56, 'x'), nullptr},  // padding needs a second block
    };
    for (const Case& c : cases) {
        if (c.digest) { EXPECT_EQ(sha256_hex(c.in), c.digest) << c.in.size(); }
    }
    // Fed in pieces or at once: the same digest.
    std::string text(200, 'q');
    Sha256 pieces;
    // 200 bytes make 28 pieces of 7 and a last one of 4. As 7 does not divide the 64-byte block,
    // pieces straddle block borders and update must carry a partly filled block over.
    for (size_t i = 0; i < text.size(); i += 7) pieces.update(text.data() + i, std::min<size_t>(7, text.size() - i));
    Sha256 whole;
    whole.update(text.data(), text.size());
    EXPECT_EQ(pieces.finish(), whole.finish());
    // Padding adds one byte and an 8-byte length: 55 + 9 fills one block of 64 exactly, while 56 +
    // 9 spills into a second.
    EXPECT_NE(sha256_hex(std::string(55, 'x')), sha256_hex(std::string(56, 'x')));
}

TEST(Sha256, OfAFile) {
    talmyr::testing::TempDir tmp;
    auto file = tmp.write("f.bin", "abc");
    EXPECT_EQ(sha256_file_hex(file), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A file that cannot be opened throws instead of yielding the digest of empty input, which
    // would look like a valid answer.
    EXPECT_THROW(sha256_file_hex(tmp / "missing"), std::runtime_error);
}
