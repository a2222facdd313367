// IKMRExchangeBound: how long a transmission's own Send may take before it returns.
#pragma once

#include <cstdint>

// Implemented by transmissions whose Send does more than hand the bytes over (the PROFIBUS
// DP one writes and polls the answer itself). The engine adds this to the response time-out
// when it tells the user how long a wait for a silent controller can last.
class IKMRExchangeBound
{
public:
    virtual ~IKMRExchangeBound() = default;
    // Upper bound of one Send without an answer, in milliseconds, pauses already scaled.
    virtual uint32_t GetSendBoundMs() const = 0;
};
