// LSFrame: FDL request frames as the serial converter passes them to the bus, and the checks of replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Thread safety: pure functions.
class LSFrame
{
public:
    struct Request
    {
        uint8_t address = 0; // destination station
        uint8_t own = 0;     // source station
        uint8_t fc = 0x6D;   // function code
        int dsap = -1;       // -1: none
        int ssap = -1;       // -1: none
        std::vector<uint8_t> data;

        uint8_t Da() const { return static_cast<uint8_t>(address | (dsap >= 0 ? 0x80 : 0)); }
        uint8_t Sa() const { return static_cast<uint8_t>(own | (ssap >= 0 ? 0x80 : 0)); }
    };

    // Whether the request fits a frame: LE (DA, SA, FC, the SAP bytes and the data) at most 249.
    static bool Fits(const Request& request_i);
    // The variable frame (68 LE LE 68 ... 16) with SAPs or data, else the fixed one (10 ... 16).
    static std::vector<uint8_t> Build(const Request& request_i);
    // How long the reply that starts with these bytes is: 0 when more bytes are needed to
    // tell, -1 when it cannot be a reply (a length above 249).
    static long ReplySize(const uint8_t* reply_i, std::size_t size_i);
    // Checks a whole reply against its request; the FDL result (17 for a reply that fails a
    // check) and the data it carried (empty unless the result is a sound data reply).
    static int32_t CheckReply(const Request& request_i, const uint8_t* reply_i, std::size_t size_i,
                              std::vector<uint8_t>& data_o);
    // The FDL result of a reply's function code.
    static int32_t ResultOf(uint8_t fc_i);
};
