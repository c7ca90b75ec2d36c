// Base64: the RFC 4648 vectors, the strict decoder's refusals and a round trip over every byte value.
#include <gtest/gtest.h>

#include "common/base64.h"

namespace {

// Holds the encoder and the decoder to fixed texts and then to each other. Refused input must give
// an empty optional, so a decoder that handed back the part read so far would fail. Inputs carry
// their length, which lets a zero byte take part: FB FF 00 splits into the 6-bit values 62, 63, 60
// and 0, hence +/8A.
TEST(Base64, EncodesTheStandardVectors) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(common::Base64Encode(c.in), c.out);
        auto back = common::Base64Decode(c.out);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.in);
    }
}

// Spare bits need not be zero: in Zh== the values 25 and 33 give 011001 100001, of which the first
// eight bits are f and the last four, 0001, are dropped.
TEST(Base64, DecodesStrictly) {
    struct Case {
        const char* name;
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"line breaks anywhere are skipped", "Zm9v\r\nYm\nFy\r\n", "foobar"},
        {"line breaks inside the fill", "Zg=\r\n=", "f"},
        {"left-over low bits are ignored", "Zh==", "f"},
        {"missing fill", "Zg", std::nullopt},
        {"half fill", "Zg=", std::nullopt},
        {"one character before the fill", "Z===", std::nullopt},
        {"fill alone", "====", std::nullopt},
        {"fill in the middle of a group", "Z=g=", std::nullopt},
        {"data after a filled group", "Zg==Zg==", std::nullopt},
        {"blank", "Zm9v Ym", std::nullopt},
        {"tab", "Zm9v\tYmFy", std::nullopt},
        {"URL alphabet", "-_8A", std::nullopt},
        {"non-ASCII byte", "Zm9\xC3\xA9", std::nullopt},
        {"JSON text is not Base64", "[\"C:\\\\x\"]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::Base64Decode(c.in), c.out);
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // 37 is one more than a multiple of 3, so the lengths 0, 37 and 74 end in no fill, two fill
    // signs and one.
    for (size_t len = 0; len <= all.size(); len += 37) {
        SCOPED_TRACE(len);
        auto back = common::Base64Decode(common::Base64Encode(all.substr(0, len)));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, all.substr(0, len));
    }
}

}  // namespace
