// KMRKCTelegramConfig: the process-wide instance and the per-key table.
#include <KMRComm/KMRKCTelegramConfig.h>

// It is set only inside the lambda in GetKCTelegramConfig, so it stays null until the first call.
KMRKCTelegramConfig* KMRKCTelegramConfig::m_pKMRKCTelegramConfigInstance = nullptr;

KMRKCTelegramConfig* KMRKCTelegramConfig::GetKCTelegramConfig()
{
    // A function-local static is created exactly once even when the first calls race;
    // it is deliberately never destroyed (frames may still be built while statics die).
    static KMRKCTelegramConfig* const instance = []
    {
        m_pKMRKCTelegramConfigInstance = new KMRKCTelegramConfig();
        return m_pKMRKCTelegramConfigInstance;
    }();
    return instance;
}

// Does nothing, so the instance and the pointer above stay valid until the process exits.
void KMRKCTelegramConfig::Destroy() {}

KMRKCTelegramConfig::KMRKCTelegramConfig() = default;

KMRKCTelegramConfig::KMRKCTelegramConfig(const KMRKCTelegramConfig& other_i)
    : m_bUseSubAddress(other_i.GetUseSubAddress())
{
    // Only other_i's table lock is taken; the flag was read through its getter before this.
    KMRCriticalSection::Owner lock(other_i.m_csTable);
    m_mapUseSubAddress = other_i.m_mapUseSubAddress;
}

KMRKCTelegramConfig& KMRKCTelegramConfig::operator=(const KMRKCTelegramConfig& other_i)
{
    if (this == &other_i)
        return *this;
    // The table is copied into a local under other_i's lock and swapped in under this object's
    // lock, so the two locks are never held at the same time.
    std::map<uint32_t, bool> table;
    {
        KMRCriticalSection::Owner lock(other_i.m_csTable);
        table = other_i.m_mapUseSubAddress;
    }
    {
        KMRCriticalSection::Owner lock(m_csTable);
        m_mapUseSubAddress.swap(table);
    }
    SetUseSubAddress(other_i.GetUseSubAddress());
    return *this;
}

KMRKCTelegramConfig::~KMRKCTelegramConfig() = default;

bool KMRKCTelegramConfig::GetUseSubAddress(unsigned int key_i)
{
    KMRCriticalSection::Owner lock(m_csTable);
    // operator[] inserts false for an unknown key, so after this call HasUseSubAddressKey reports
    // that key as present.
    return m_mapUseSubAddress[key_i];
}

void KMRKCTelegramConfig::SetUseSubAddress(unsigned int key_i, bool useSubAddress_i)
{
    KMRCriticalSection::Owner lock(m_csTable);
    m_mapUseSubAddress[key_i] = useSubAddress_i;
}

bool KMRKCTelegramConfig::HasUseSubAddressKey(unsigned int key_i) const
{
    KMRCriticalSection::Owner lock(m_csTable);
    return m_mapUseSubAddress.count(key_i) != 0;
}
