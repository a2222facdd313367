// KMRLEAReceiveTelegramFactory: empty LEA responses and the LEA transmission's answers.
#include <KMRComm/KMRLEAReceiveTelegramFactory.h>

KMRLEAReceiveTelegramFactory::~KMRLEAReceiveTelegramFactory() = default;

// Answers a new heap telegram built from the raw bytes; the returned object passes to the caller.
LEAReceiveTelegram* KMRLEAReceiveTelegramFactory::CreateTelegram(unsigned char addr_i, unsigned char tag_i,
                                                                 unsigned char cmd_i, unsigned char* data_i,
                                                                 unsigned int len_i, unsigned int statusReturn_i)
{
    return new LEAReceiveTelegram(addr_i, tag_i, cmd_i, data_i, len_i, statusReturn_i);
}

// Same fields as the byte overload, with the payload given as text; the returned object also
// passes to the caller.
LEAReceiveTelegram* KMRLEAReceiveTelegramFactory::CreateTelegram(unsigned char addr_i, unsigned char tag_i,
                                                                 unsigned char cmd_i, const KMRString& text_i,
                                                                 unsigned int statusReturn_i)
{
    return new LEAReceiveTelegram(addr_i, tag_i, cmd_i, text_i, statusReturn_i);
}
