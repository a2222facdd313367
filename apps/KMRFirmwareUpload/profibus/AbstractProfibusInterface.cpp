// AbstractProfibusInterface: what a PROFIBUS transmission needs of a DP master, whichever it is.
#include "AbstractProfibusInterface.h"

#include <mutex>

namespace
{
std::mutex s_mtxUser;
const void* s_pUser = nullptr;
} // namespace

AbstractProfibusInterface* AbstractProfibusInterface::m_pInstance = nullptr;
std::atomic<uint64_t> AbstractProfibusInterface::m_dwThreadID{0};

AbstractProfibusInterface::AbstractProfibusInterface() : KMRThread("Profibus interface Thread") {}

AbstractProfibusInterface::~AbstractProfibusInterface() = default;

void AbstractProfibusInterface::Destroy()
{
    // Each implementation's destructor ends its thread before its members go away.
    delete m_pInstance;
    m_pInstance = nullptr;
}

bool AbstractProfibusInterface::Claim(const void* user_i)
{
    std::lock_guard<std::mutex> lock(s_mtxUser);
    if (s_pUser != nullptr && s_pUser != user_i)
        return false;
    s_pUser = user_i;
    return true;
}

void AbstractProfibusInterface::Unclaim(const void* user_i)
{
    std::lock_guard<std::mutex> lock(s_mtxUser);
    if (s_pUser == user_i)
        s_pUser = nullptr;
}
