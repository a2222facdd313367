// KC1FamilyReceiveTelegram: the response of a KC1 telegram family and its stream splitter, written
// once for KC1 and KC1 block-CPU.
#pragma once

#include <KMRComm/KC1FamilyTelegram.h>
#include <KMRComm/KMRCommExport.h>

// A response: 5A A5, Addr, Count (2), Tag/Flags, Status1, Error1, Chk1, then count data
// bytes and Chk2 when count > 0. Responses carry no command and no kind. Every field read
// answers 0xFF (masked like the field) when the frame does not hold the byte.
// FamilyTelegram is the family's base (KC1Telegram, KC1BlockCPUTelegram): it supplies the names
// of its response class in RESPONSE_INITIALIZE_WHERE and RESPONSE_GETCOUNT_WHERE. The exported
// response classes derive from this template.
// Thread safety: not locked; SplitTelegram and IsTelegramValid read only their arguments and
// may run on a shared prototype.
template <class FamilyTelegram> class KMRComm_API KC1FamilyReceiveTelegram : public FamilyTelegram
{
public:
    // No frame.
    KC1FamilyReceiveTelegram() = default;
    // Copies the response frame at the start of the bytes; bytes after its end are not kept.
    // Throws KMRException (plausibility, details "IsTelegramValid (pTelegram_i, iTelegramLen_i)")
    // when IsTelegramValid refuses the bytes.
    KC1FamilyReceiveTelegram(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i)
    {
        InitializeTelegram(pTelegram_i, iTelegramLen_i);
    }

    // The whole byte 5 (tag and flags); 0xFF without it.
    unsigned char GetTagFlags() const { return this->m_Frame.ByteAt(5, 0xFF); }

    // Flags bit 0: the controller accepted the request.
    bool IsSuccessful() const override { return (GetFlags() & 0x01) != 0; }
    unsigned int GetSequenceCnt() const override { return 0; }
    // The request's tag: the high nibble of byte 5.
    unsigned char GetTag() const override { return static_cast<unsigned char>(GetTagFlags() & 0xF0); }
    unsigned char GetStatus1() const override { return this->m_Frame.ByteAt(6, 0xFF); }
    unsigned char GetError1() const override { return this->m_Frame.ByteAt(7, 0xFF); }
    unsigned char GetError2() const override { return 0; }
    // Responses carry no command byte.
    unsigned char GetCmd() const override { return 0; }
    // Offsets 3 and 4. Throws KMRCommException (telegram data) when the frame has fewer
    // than 5 bytes.
    unsigned short GetCount() const override
    {
        return this->_GetResponseCount(FamilyTelegram::RESPONSE_GETCOUNT_WHERE);
    }
    // The count data bytes from offset 9, bounded by the frame (0 / null without a count).
    const unsigned char* GetData() const override { return this->m_Frame.ResponseData(); }
    unsigned int GetDataSize() const override { return this->m_Frame.ResponseDataSize(); }
    // Cuts the response at the start of a received byte stream; never throws.
    ETelegramState SplitTelegram(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i,
                                 unsigned int& consumed_o) override
    {
        return KC1Frame::SplitResponse(pTelegram_i, iTelegramLen_i, consumed_o);
    }
    // True exactly when SplitTelegram answers complete: the bytes begin with one valid
    // response. Bytes after its end do not matter; nothing beyond the frame is read. Never throws.
    bool IsTelegramValid(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i) override
    {
        unsigned int consumed = 0;
        return KC1Frame::SplitResponse(pTelegram_i, iTelegramLen_i, consumed) == ETelegramComplete;
    }
    // KC1 responses have no kind: 0.
    ETelegram DetermineTelegramFromCmd(unsigned char /*cmd_i*/) const override { return ENone; }
    // Slot 33: the low nibble of byte 5; bit 0 = request accepted.
    virtual unsigned char GetFlags() const { return static_cast<unsigned char>(GetTagFlags() & 0x0F); }

protected:
    // Position of the next "5A A5" at or after start_i, never 0.
    static bool FindTelegramStart(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i, unsigned int start_i,
                                  unsigned int& pos_o)
    {
        return KC1Frame::FindTelegramStart(pTelegram_i, iTelegramLen_i, start_i, pos_o);
    }
    void InitializeTelegram(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i)
    {
        this->_AssignResponse(pTelegram_i, iTelegramLen_i, FamilyTelegram::RESPONSE_INITIALIZE_WHERE);
    }
};
