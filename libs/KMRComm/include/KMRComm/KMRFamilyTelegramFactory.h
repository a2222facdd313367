// KMRFamilyTelegramFactory: the telegram factory of one telegram class, written once for every family.
#pragma once

#include <KMRComm/IKMRTelegramFactory.h>
#include <KMRComm/KMRCommExport.h>

#include <type_traits>

// Slots 0 and 1 of a family's factory: CreateTelegram() is `new Telegram()`, the prototype
// whose SplitTelegram cuts received streams; CreateTelegram(p, len) is `new Telegram(p, len)`
// and throws what that constructor throws, or null for a class that has no such constructor
// (its telegrams are never built from bytes). The exported factories derive from this template
// with their telegram class and add what their family needs. Every result is new and owned
// by the caller. Thread safety: stateless; usable from any thread.
template <class Telegram> class KMRComm_API KMRFamilyTelegramFactory : public IKMRTelegramFactory
{
public:
    KMRAbstractTelegram* CreateTelegram() override { return new Telegram(); }
    KMRAbstractTelegram* CreateTelegram(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i) override
    {
        if constexpr (std::is_constructible_v<Telegram, const unsigned char*, unsigned int>)
            return new Telegram(pTelegram_i, iTelegramLen_i);
        else
            return nullptr;
    }
};
