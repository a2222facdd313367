// Test helper: a small BER writer and reader for SNMP version 1 messages, independent of Net-SNMP.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace snmptest
{
using Bytes = std::vector<uint8_t>;

// Writes a BER length in short form below 0x80; otherwise 0x80 plus the count of big-endian length
// octets, so 200 gives 0x81 0xC8 and 65536 gives 0x83 0x01 0x00 0x00.
inline void PutLength(Bytes& out_io, size_t length_i)
{
    if (length_i < 0x80)
    {
        out_io.push_back(static_cast<uint8_t>(length_i));
        return;
    }
    Bytes digits;
    for (size_t l = length_i; l != 0; l >>= 8)
        digits.insert(digits.begin(), static_cast<uint8_t>(l & 0xFF));
    out_io.push_back(static_cast<uint8_t>(0x80 | digits.size()));
    out_io.insert(out_io.end(), digits.begin(), digits.end());
}

inline Bytes Tlv(uint8_t tag_i, const Bytes& content_i)
{
    Bytes out{tag_i};
    PutLength(out, content_i.size());
    out.insert(out.end(), content_i.begin(), content_i.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts_i)
{
    Bytes out;
    for (const Bytes& part : parts_i)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Writes the shortest two's-complement form: the loop stops once what is left of v only repeats
// the sign of the first octet, so 127 gives 0x7F, 128 gives 0x00 0x80 and -129 gives 0xFF 0x7F.
inline Bytes Integer(int64_t value_i, uint8_t tag_i = 0x02)
{
    Bytes content;
    int64_t v = value_i;
    do
    {
        content.insert(content.begin(), static_cast<uint8_t>(v & 0xFF));
        v >>= 8;
    } while (!((v == 0 && !(content.front() & 0x80)) || (v == -1 && (content.front() & 0x80))));
    // The loop leaves the top bit set only for negative values, so this prefix applies to negative
    // values under other tags.
    if (tag_i != 0x02 && (content.front() & 0x80))
        content.insert(content.begin(), 0x00); // unsigned application types
    return Tlv(tag_i, content);
}

inline Bytes OctetString(const std::string& text_i, uint8_t tag_i = 0x04)
{
    return Tlv(tag_i, Bytes(text_i.begin(), text_i.end()));
}

inline Bytes Null()
{
    return Bytes{0x05, 0x00};
}

// Needs at least two numeric components, because the first two share one octet, 40 * first +
// second; 1.3 gives 0x2B.
inline Bytes Oid(const std::string& dotted_i)
{
    std::vector<uint32_t> ids;
    size_t start = 0;
    // The <= lets the part after the last dot be read; an empty component makes stoul throw.
    while (start <= dotted_i.size())
    {
        size_t end = dotted_i.find('.', start);
        if (end == std::string::npos)
            end = dotted_i.size();
        ids.push_back(static_cast<uint32_t>(std::stoul(dotted_i.substr(start, end - start))));
        start = end + 1;
    }
    Bytes content{static_cast<uint8_t>(ids[0] * 40 + ids[1])};
    for (size_t i = 2; i < ids.size(); ++i)
    {
        // Later components are written in base 128, most significant group first, with 0x80 on
        // every octet but the last: 1206 gives 0x89 0x36.
        Bytes sub{static_cast<uint8_t>(ids[i] & 0x7F)};
        for (uint32_t v = ids[i] >> 7; v != 0; v >>= 7)
            sub.insert(sub.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
        content.insert(content.end(), sub.begin(), sub.end());
    }
    return Tlv(0x06, content);
}

struct VarBind
{
    std::string oid;
    Bytes value; // an encoded value (Null(), Integer(5), OctetString("x"), ...)
};

// A whole message: version, community, PDU (command, request id, error status and
// index, bindings).
inline Bytes Message(uint8_t command_i, int32_t requestId_i, const std::string& community_i,
                     const std::vector<VarBind>& bindings_i, int version_i = 0, int errorStatus_i = 0,
                     int errorIndex_i = 0)
{
    Bytes list;
    for (const VarBind& binding : bindings_i)
    {
        // Each binding is a SEQUENCE of its OID and its already encoded value.
        const Bytes vb = Tlv(0x30, Cat({Oid(binding.oid), binding.value}));
        list.insert(list.end(), vb.begin(), vb.end());
    }
    // The PDU's tag is the command itself; request id, error status and error index are INTEGERs
    // inside it, before the binding list.
    const Bytes pdu =
        Tlv(command_i, Cat({Integer(requestId_i), Integer(errorStatus_i), Integer(errorIndex_i), Tlv(0x30, list)}));
    return Tlv(0x30, Cat({Integer(version_i), OctetString(community_i), pdu}));
}

inline Bytes Get(int32_t requestId_i, const std::string& community_i, const std::vector<std::string>& oids_i,
                 uint8_t command_i = 0xA0)
{
    std::vector<VarBind> bindings;
    // Every OID is asked for with a NULL value; command_i can choose another command, such as
    // GetNext (0xA1).
    for (const std::string& oid : oids_i)
        bindings.push_back({oid, Null()});
    return Message(command_i, requestId_i, community_i, bindings);
}

// A decoded binding: OID as dotted text, value tag, value content bytes.
struct DecodedVarBind
{
    std::string oid;
    uint8_t type = 0;
    Bytes content;

    int64_t Number() const
    {
        // Only INTEGER (0x02) content is sign-extended and other tags read as unsigned, so content
        // 0xFF is -1 as INTEGER but 255 as Gauge.
        int64_t v = (type == 0x02 && !content.empty() && (content[0] & 0x80)) ? -1 : 0;
        for (uint8_t b : content)
            v = (v << 8) | b;
        return v;
    }
    std::string Text() const { return std::string(content.begin(), content.end()); }
};

struct Decoded
{
    // Stays -1 until Decode reads the version.
    int version = -1;
    std::string community;
    uint8_t command = 0;
    int64_t requestId = 0;
    int64_t errorStatus = 0;
    int64_t errorIndex = 0;
    std::vector<DecodedVarBind> bindings;
};

// Walks the TLVs inside [begin, end) of a borrowed byte vector, which must outlive the reader.
class Reader
{
public:
    Reader(const Bytes& bytes_i, size_t begin_i, size_t end_i) : m_Bytes(bytes_i), m_Pos(begin_i), m_End(end_i) {}
    bool AtEnd() const { return m_Pos >= m_End; }
    // Reads one TLV; answers its tag and sets content range.
    uint8_t Next(size_t& begin_o, size_t& end_o)
    {
        // Tag and first length octet must both lie within the range.
        if (m_Pos + 2 > m_End)
            throw std::runtime_error("short TLV");
        const uint8_t tag = m_Bytes[m_Pos++];
        size_t length = m_Bytes[m_Pos++];
        // Long form: the low seven bits count the length octets that follow, and at() throws if
        // they run past the vector.
        if (length & 0x80)
        {
            const size_t count = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < count; ++i)
                length = (length << 8) | m_Bytes.at(m_Pos++);
        }
        // Content must end within this reader's range, so a nested reader never reaches into the
        // next element of its parent.
        if (m_Pos + length > m_End)
            throw std::runtime_error("TLV beyond end");
        begin_o = m_Pos;
        end_o = m_Pos + length;
        m_Pos = end_o;
        return tag;
    }
    int64_t NextInteger()
    {
        size_t b = 0, e = 0;
        Next(b, e);
        // Sign-extends from the first content octet, the reverse of Integer(); empty content gives
        // 0.
        int64_t v = (e > b && (m_Bytes[b] & 0x80)) ? -1 : 0;
        for (size_t i = b; i < e; ++i)
            v = (v << 8) | m_Bytes[i];
        return v;
    }

private:
    const Bytes& m_Bytes;
    size_t m_Pos;
    size_t m_End;
};

// The reverse of Oid(): splits the first octet by 40, then collects base-128 groups up to each
// octet without 0x80; empty content gives an empty string.
inline std::string OidText(const Bytes& bytes_i, size_t begin_i, size_t end_i)
{
    if (begin_i >= end_i)
        return "";
    std::string text = std::to_string(bytes_i[begin_i] / 40) + "." + std::to_string(bytes_i[begin_i] % 40);
    uint64_t v = 0;
    for (size_t i = begin_i + 1; i < end_i; ++i)
    {
        v = (v << 7) | (bytes_i[i] & 0x7F);
        if (!(bytes_i[i] & 0x80))
        {
            text += "." + std::to_string(v);
            v = 0;
        }
    }
    return text;
}

inline Decoded Decode(const Bytes& bytes_i)
{
    // Follows the layout Message() writes, with one nested Reader per level and no tag checks; a
    // bad length throws, and bytes after the outer SEQUENCE are ignored.
    Decoded d;
    Reader outer(bytes_i, 0, bytes_i.size());
    size_t b = 0, e = 0;
    outer.Next(b, e);
    Reader message(bytes_i, b, e);
    d.version = static_cast<int>(message.NextInteger());
    message.Next(b, e);
    d.community.assign(bytes_i.begin() + b, bytes_i.begin() + e);
    d.command = message.Next(b, e);
    Reader pdu(bytes_i, b, e);
    d.requestId = pdu.NextInteger();
    d.errorStatus = pdu.NextInteger();
    d.errorIndex = pdu.NextInteger();
    pdu.Next(b, e);
    Reader list(bytes_i, b, e);
    while (!list.AtEnd())
    {
        list.Next(b, e);
        Reader vb(bytes_i, b, e);
        DecodedVarBind binding;
        vb.Next(b, e);
        binding.oid = OidText(bytes_i, b, e);
        binding.type = vb.Next(b, e);
        binding.content.assign(bytes_i.begin() + b, bytes_i.begin() + e);
        d.bindings.push_back(binding);
    }
    return d;
}
} // namespace snmptest
