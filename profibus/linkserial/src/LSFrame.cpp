// LSFrame: builds FDL request frames and checks the converter's reply frames.
#include "LSFrame.h"

namespace
{
constexpr uint8_t SD1 = 0x10;
constexpr uint8_t SD2 = 0x68;
constexpr uint8_t SD3 = 0xA2;
constexpr uint8_t SC = 0xE5;
constexpr uint8_t ED = 0x16;
// LE counts DA, SA, FC, the SAP bytes and the data; a variable frame is LE+6 bytes long.
constexpr std::size_t MAX_LE = 249;

// The frame check: a byte sum modulo 256 over [from, to); e.g. 0xF0 and 0x20 give 0x10.
uint8_t _Sum(const uint8_t* from_i, const uint8_t* to_i)
{
    uint8_t sum = 0;
    for (const uint8_t* p = from_i; p != to_i; ++p)
    {
        sum = static_cast<uint8_t>(sum + *p);
    }
    return sum;
}
} // namespace

bool LSFrame::Fits(const Request& r)
{
    // E.g. both SAPs and 244 data bytes give 3+2+244 = 249, which still fits.
    return 3 + (r.dsap >= 0 ? 1u : 0u) + (r.ssap >= 0 ? 1u : 0u) + r.data.size() <= MAX_LE;
}

std::vector<uint8_t> LSFrame::Build(const Request& r)
{
    std::vector<uint8_t> body{r.Da(), r.Sa(), r.fc};
    if (r.dsap >= 0)
    {
        body.push_back(static_cast<uint8_t>(r.dsap));
    }
    if (r.ssap >= 0)
    {
        body.push_back(static_cast<uint8_t>(r.ssap));
    }
    body.insert(body.end(), r.data.begin(), r.data.end());
    std::vector<uint8_t> frame;
    // Without SAPs and data only DA, SA and FC remain, sent in the fixed 6-byte form.
    if (body.size() == 3)
    {
        frame = {SD1, body[0], body[1], body[2], _Sum(body.data(), body.data() + 3), ED};
        return frame;
    }
    frame.reserve(body.size() + 6);
    // LE twice, then the start byte again; the check byte covers the body only.
    frame = {SD2, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size()), SD2};
    for (uint8_t b : body)
    {
        frame.push_back(b);
    }
    frame.push_back(_Sum(body.data(), body.data() + body.size()));
    frame.push_back(ED);
    return frame;
}

long LSFrame::ReplySize(const uint8_t* reply_i, std::size_t size_i)
{
    if (size_i == 0)
    {
        return 0;
    }
    switch (reply_i[0])
    {
    case SC:
        return 1;
    case SD1:
        return 6;
    case SD3:
        return 14;
    default:
        if (size_i < 4)
        {
            return 0;
        }
        // Only the first LE copy is read here; CheckReply later compares both copies and both
        // start bytes.
        return reply_i[1] > MAX_LE ? -1 : static_cast<long>(reply_i[1]) + 6;
    }
}

int32_t LSFrame::ResultOf(uint8_t fc_i)
{
    // Only the low four bits count: the listed codes pass through as results, any other gives 19.
    const uint8_t code = fc_i & 0x0F;
    switch (code)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
        return code;
    default:
        return 19;
    }
}

int32_t LSFrame::CheckReply(const Request& r, const uint8_t* p, std::size_t size_i, std::vector<uint8_t>& data_o)
{
    data_o.clear();
    constexpr int32_t BROKEN = 17;
    if (size_i == 0)
    {
        return BROKEN;
    }
    if (p[0] == SC)
    {
        return size_i == 1 ? 9 : BROKEN;
    }
    if (p[0] == SD1)
    {
        // A fixed frame carries no SAPs, so the addresses are compared with bit 7 cleared.
        if (size_i != 6 || _Sum(p + 1, p + 4) != p[4] || p[1] != (r.Sa() & 0x7F) || p[2] != (r.Da() & 0x7F) ||
            p[5] != ED)
        {
            return BROKEN;
        }
        return ResultOf(p[3]);
    }
    // Both remaining forms: DA SA FC [SAPs] data FCS ED after their header.
    std::size_t header = 0;
    std::size_t end = 0; // index of the check byte
    if (p[0] == SD3)
    {
        if (size_i != 14)
        {
            return BROKEN;
        }
        header = 1;
        end = 12;
    }
    else
    {
        // At least 9 bytes: the four header bytes, DA, SA, FC, the check byte and ED, with LE at
        // least 3.
        if (size_i < 9 || p[0] != SD2 || p[3] != SD2 || p[1] != p[2] || p[1] > MAX_LE || p[1] < 3 ||
            size_i != static_cast<std::size_t>(p[1]) + 6)
        {
            return BROKEN;
        }
        header = 4;
        end = 4 + p[1];
    }
    const uint8_t da = p[header];
    const uint8_t sa = p[header + 1];
    const uint8_t fc = p[header + 2];
    // The reply goes the other way: its DA must equal the request's SA and its SA the request's
    // DA, SAP bits included.
    if (da != r.Sa() || sa != r.Da() || _Sum(p + header, p + end) != p[end] || p[end + 1] != ED)
    {
        return BROKEN;
    }
    std::size_t pos = header + 3;
    // The reply's SAPs come the other way round: first ours, then the slave's.
    if ((da & 0x80) != 0)
    {
        if (pos >= end || p[pos] != r.ssap)
        {
            return BROKEN;
        }
        ++pos;
    }
    if ((sa & 0x80) != 0)
    {
        if (pos >= end || p[pos] != r.dsap)
        {
            return BROKEN;
        }
        ++pos;
    }
    data_o.assign(p + pos, p + end);
    return ResultOf(fc);
}
