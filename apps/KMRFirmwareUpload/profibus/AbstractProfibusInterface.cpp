// AbstractProfibusInterface: what a PROFIBUS transmission needs of a DP master, whichever it is.
#include "AbstractProfibusInterface.h"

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
