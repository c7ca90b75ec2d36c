// Duration texts at the ends of the range: the sum of the parts must fit, however the parts are split.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/duration.h"

TEST(DurationRange, SumsThatDoNotFitAreInvalid) {
    struct Case {
        const char* text;
        std::optional<int64_t> ns;  // none: refused as invalid
    } cases[] = {
        {"9223372036854775807ns", INT64_MAX},
        {"-9223372036854775808ns", INT64_MIN},
        {"-4611686018427387904ns4611686018427387904ns", INT64_MIN},
        {"9223372036854775807ns1ns", std::nullopt},
        {"9223372036854775808ns9223372036854775808ns", std::nullopt},
        {"-9223372036854775808ns9223372036854775808ns", std::nullopt},
        {"2562047h47m16.854775807s", INT64_MAX},
        {"2562047h47m16.854775808s", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto d = common::ParseDuration(c.text);
        if (c.ns) {
            ASSERT_TRUE(d) << d.error().Message();
            EXPECT_EQ(d->count(), *c.ns);
        } else {
            ASSERT_FALSE(d) << d->count();
            EXPECT_EQ(d.error().Message(), std::string("time: invalid duration \"") + c.text + "\"");
        }
    }
}
