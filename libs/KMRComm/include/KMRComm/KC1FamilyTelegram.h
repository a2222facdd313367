// KC1FamilyTelegram: what the KC1 and KC1 block-CPU telegram families share: the frame, the common
// commands and the checks.
#pragma once

#include <KMRComm/KC1Frame.h>
#include <KMRComm/KMRAbstractTelegram.h>
#include <KMRComm/KMRCommExport.h>

// A KC1 frame owned by the telegram (layout in KC1Frame). KC1 has no sub-address, no
// extended frames and never re-tags a request. Fields are read from the frame on demand and
// never beyond it. The families derive from this class (KC1Telegram, KC1BlockCPUTelegram), add
// their own commands and their command-to-kind table, and build their requests and responses
// from the templates KC1FamilySendTelegram and KC1FamilyReceiveTelegram.
// Thread safety: not locked; see KMRAbstractTelegram.
class KMRComm_API KC1FamilyTelegram : public KMRAbstractTelegram
{
public:
    const unsigned char* GetTelegramStream() const override { return m_Frame.Bytes(); }
    unsigned int GetSize() const override { return m_Frame.Size(); }
    unsigned char GetAddr() const override { return m_Frame.ByteAt(2, 0xFF); }
    // KC1 has no sub-address: the address byte again.
    unsigned char GetSubAddr() const override { return GetAddr(); }
    bool IsExtendedTelegram() const override { return false; }
    bool IsBasicTelegram() const override { return true; }

    // Slot 29: the telegram kind of a command by the family's table; 0 if none.
    virtual ETelegram DetermineTelegramFromCmd(unsigned char cmd_i) const = 0;
    // Slot 30: the 16-bit count at offsets 3 and 4.
    virtual unsigned short GetCount() const = 0;
    // Slot 31: CalcChecksum(p_i, n_i) == chk_i.
    virtual bool IsChecksumCorrect(unsigned char chk_i, const unsigned char* p_i, unsigned int n_i) const;
    // Slot 32: whether the bytes begin with one valid frame of the class; never throws. The
    // base and requests answer false.
    virtual bool IsTelegramValid(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i);

    // Two's complement of the 8-bit sum of p_i[0..n_i).
    static unsigned char CalcChecksum(const unsigned char* p_i, unsigned int n_i);
    // EPoll when GetCmd() is the poll command, else 0.
    ETelegram DetermineSendTelegramTypeFromCmd() const;

    // The commands both families know, with the same values.
    static constexpr unsigned char CMD_POLL = 0x10;
    static constexpr unsigned char CMD_SENDPICTURE = 0x11;
    static constexpr unsigned char CMD_STARTMESSAGE = 0x12;
    static constexpr unsigned char CMD_STOPMESSAGE = 0x15;
    static constexpr unsigned char CMD_GETLEDSTATUS = 0x16;
    static constexpr unsigned char CMD_GETMODULESTATUS = 0x17;
    static constexpr unsigned char CMD_GETINTENSITY = 0x18;
    static constexpr unsigned char CMD_SENDCONFIG = 0x1A;
    static constexpr unsigned char CMD_REQUESTLEDTEST = 0x26;
    static constexpr unsigned char CMD_GETCONFIG = 0x28;
    static constexpr unsigned char CMD_SETINTENSITY = 0x2A;
    static constexpr unsigned char CMD_GETMESSAGE = 0x33;
    static constexpr unsigned char CMD_GETPICTURE = 0xE1;

protected:
    explicit KC1FamilyTelegram(ETelegram eTelegram_i = ENone);
    KC1FamilyTelegram(const KC1FamilyTelegram& other_i);
    KC1FamilyTelegram& operator=(const KC1FamilyTelegram& other_i);
    ~KC1FamilyTelegram() override;

    // The kind of the commands above (the same in both families); 0 for any other command.
    static ETelegram _GetCommonRequestTelegram(unsigned char cmd_i);
    // Keeps the response frame at the start of the bytes (only its own bytes, never what follows
    // it). Throws KMRException (plausibility, where where_i) when IsTelegramValid refuses the
    // bytes or a frame is already held.
    void _AssignResponse(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i, const char* where_i);
    // The response count; throws KMRCommException (telegram data, where where_i) below 5 bytes.
    unsigned short _GetResponseCount(const char* where_i) const;

    KC1Frame m_Frame;
};
