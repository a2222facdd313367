// Tests of the configuration walk: general and special identifiers, invalid configurations.
#include "FMConfiguration.h"

#include <gtest/gtest.h>

#include <vector>

// Each row gives a configuration, whether Parse accepts it and, for accepted rows, the expected
// input and output byte totals.
TEST(FMConfiguration, LengthsAndValidity)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> cfg;
        bool valid;
        int inputs;
        int outputs;
    };
    // Six 0x20 identifiers add one output byte each and eight 0x10 identifiers one input byte
    // each, giving 6 outputs and 8 inputs.
    std::vector<uint8_t> general{0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    const Case cases[] = {
        {"six outputs, eight inputs", general, true, 8, 6},
        {"special with both lengths and two manufacturer bytes", {0xC2, 0x03, 0x41, 0xAA, 0xBB}, true, 4, 4},
        {"word format doubles", {0x51}, true, 4, 0},
        {"input and output in one identifier", {0x31}, true, 2, 2},
        {"special with low nibble 15", {0x4F, 0x00}, false, 0, 0},
        {"empty", {}, false, 0, 0},
        {"special length byte missing", {0xC0, 0x03}, false, 0, 0},
        {"manufacturer bytes run past the end", {0x02, 0xAA}, false, 0, 0},
        {"totals above 244", std::vector<uint8_t>(16, 0x7F), false, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Starting at -1 makes an accepted row fail if Parse leaves a total unset.
        int inputs = -1;
        int outputs = -1;
        EXPECT_EQ(c.valid, FMConfiguration::Parse(c.cfg.data(), c.cfg.size(), inputs, outputs)) << c.name;
        // Refused rows only check the result, so their zero totals are never compared.
        if (c.valid)
        {
            EXPECT_EQ(c.inputs, inputs) << c.name;
            EXPECT_EQ(c.outputs, outputs) << c.name;
        }
    }
}
