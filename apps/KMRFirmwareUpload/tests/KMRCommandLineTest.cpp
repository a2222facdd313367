// kmrupload's input checks: ports and content IDs, accepted and refused.
#include "KMRCommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
// Runs the parse callback and turns a UsageError into an empty optional, so every case compares
// one optional: the parsed value when accepted, none when refused. Any other exception escapes and
// fails the test.
template <typename Parse> std::optional<uint32_t> Accepted(Parse parse_i)
{
    try
    {
        return parse_i();
    }
    catch (const KMRCommandLine::UsageError&)
    {
        return std::nullopt;
    }
}
} // namespace

TEST(KMRCommandLine, PortsFromOneTo65535)
{
    struct Case
    {
        const char* text;
        std::optional<uint32_t> port; // none: refused
    };
    // The edges 1 and 65535 pass, while 0, 65536, a five-digit port and an empty port after the
    // colon are all refused.
    const Case cases[] = {
        {"127.0.0.1:1", 1},
        {"127.0.0.1:65535", 65535},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:99999", std::nullopt},
        {"127.0.0.1:", std::nullopt},
    };
    // The case text is streamed after each check so a failure names its input.
    for (const Case& c : cases)
        EXPECT_EQ(c.port, Accepted([&] { return KMRCommandLine::ParseEndpoint("--udp", c.text, false).port; }))
            << c.text;
}

TEST(KMRCommandLine, ContentIdsAreOneToFourHexDigitsOptionallyAfter0x)
{
    struct Case
    {
        const char* text;
        std::optional<uint32_t> id; // none: refused
    };
    // Up to four hex digits in either case, with or without a 0x or 0X prefix; a bare prefix,
    // empty text, non-hex text or a fifth digit is refused.
    const Case cases[] = {
        {"1", 0x1},
        {"0x1", 0x1},
        {"0X01A2", 0x1A2},
        {"1A2F", 0x1A2F},
        {"0xffff", 0xFFFF},
        {"0x", std::nullopt},
        {"12345", std::nullopt},
        {"XYZ", std::nullopt},
        {"", std::nullopt},
        {"0x12345", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.id, Accepted([&] { return KMRCommandLine::ParseContentId("--cid", c.text); })) << c.text;
}
