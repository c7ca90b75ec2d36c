// In-memory streams and the read-to-end helper.
#include <gtest/gtest.h>

#include "base/io.h"

TEST(ReadAll, ReadsEveryByteOfALargeStream) {
    std::string big(10000, 'x');
    big[9999] = 'y';
    common::StringReader r(big);
    auto got = common::ReadAll(r);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, big);
}
