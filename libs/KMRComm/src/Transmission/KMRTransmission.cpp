// Transmission::KMRTransmission: delivery thread ownership, line-in-use signal, sniff logging, creation by type name.
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRComm/KMRCommException.h>
#include <KMRComm/Transmission/KMRSerialTransmission.h>
#include <KMRComm/Transmission/KMRTCPTransmission.h>
#include <KMRComm/Transmission/KMRUDPTransmission.h>

#include "Transmission/KMRDeliveryThread.h"
#include "Transmission/KMRTransmissionFactory.h"

#include "transport/KMRTransmissionSupport.h"

#include <KMRBase/KMRWin32Exception.h>
#include <KMRXML/KMRXMLNode.h>

#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace Transmission
{
namespace
{
// A sniff line, terminator included, fits in this many bytes.
constexpr size_t SNIFF_LINE = 2048;

// The type names CreateTransmission knows. Built on first use, so that registrations from
// static objects of other source files find it whatever their order of initialisation,
// and never destroyed, so that it outlives every static object that may still use it.
class TypeTable
{
public:
    // Function-local static initialisation runs once even when several threads call this first, so
    // the three built-in names are in the table before any Add or Create can see it.
    static TypeTable& Instance()
    {
        static TypeTable* const table = new TypeTable();
        return *table;
    }

    // The lookup and the append share one lock, so two threads registering the same name (under
    // any case) cannot both succeed; the second gets false and the first maker stays.
    bool Add(const char* type_i, TransmissionMaker make_i)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (_Find(type_i) != nullptr)
            return false;
        m_Types.emplace_back(type_i, make_i);
        return true;
    }

    // The maker is found under the lock but called after the lock is released. A constructor that
    // registers a type or creates another transmission therefore does not lock the non-recursive
    // mutex a second time. An unknown name gives null.
    KMRTransmission* Create(const char* type_i)
    {
        TransmissionMaker make = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            make = _Find(type_i);
        }
        return make != nullptr ? make() : nullptr;
    }

private:
    // Seeds the built-in names without the lock, since no other thread can reach the table before
    // Instance returns it.
    TypeTable()
    {
        m_Types.emplace_back("Serial", []() -> KMRTransmission* { return new KMRSerialTransmission(); });
        m_Types.emplace_back("UDP", []() -> KMRTransmission* { return new KMRUDPTransmission(); });
        m_Types.emplace_back("TCP", []() -> KMRTransmission* { return new KMRTCPTransmission(); });
    }

    // Linear scan with strcasecmp, so "tcp" and "TCP" find the same entry. Callers must hold
    // m_Lock.
    TransmissionMaker _Find(const char* type_i) const
    {
        for (const auto& [name, make] : m_Types)
            if (::strcasecmp(type_i, name.c_str()) == 0)
                return make;
        return nullptr;
    }

    std::mutex m_Lock;
    std::vector<std::pair<std::string, TransmissionMaker>> m_Types;
};

// Deleter for the unique_ptr used during creation. A transmission that fails along the way is
// ended through UnInitialize and then Release, not through operator delete.
struct Releaser
{
    void operator()(KMRTransmission* transmission_i) const
    {
        transmission_i->UnInitialize();
        transmission_i->Release();
    }
};
} // namespace

// m_LineFree is constructed with false. SetCommunicationLineInUse resets it and
// ResetCommunicationLineInUse sets it, so a set event means the line is free. The delivery thread
// is started here, before the constructor of the derived class runs.
KMRTransmission::KMRTransmission(IKMRReceiver* receiver_i) : m_pReceiver(receiver_i), m_LineFree(false)
{
    m_Logger.SetLogger("org.kelmar.comm.transmission");
    m_SnifferLogger.SetLogger("org.kelmar.comm.sniffer");
    m_pDeliveryThread = std::make_unique<KMRDeliveryThread>(this);
    m_pDeliveryThread->Start();
}

KMRTransmission::~KMRTransmission()
{
    _StopDeliveryThread();
}

// Returns the result of the wait on m_LineFree, which tells the caller whether the line was freed
// within ulTimeout_i.
bool KMRTransmission::WaitWhileCommunicationLineInUse(uint32_t ulTimeout_i)
{
    return m_LineFree.Wait(ulTimeout_i);
}

void KMRTransmission::SetCommunicationLineInUse()
{
    m_LineFree.Reset();
}

void KMRTransmission::ResetCommunicationLineInUse()
{
    m_LineFree.Set();
}

void KMRTransmission::SetSniffCommunication(bool bSniff_i)
{
    m_bSniff = bSniff_i;
}

bool KMRTransmission::GetSniffCommunication()
{
    return m_bSniff;
}

// Does nothing unless sniffing is on. Each byte adds three characters: two upper-case hex digits
// and a space. For example, prefix "[TX] " with bytes 0x1A 0xFF gives "[TX] 1A FF ". A null data
// pointer logs only the prefix.
void KMRTransmission::_Log(const char* prefix_i, const uint8_t* data_i, size_t size_i)
{
    if (!m_bSniff)
        return;
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string line = prefix_i;
    // The three extra bytes cover the one overshoot the loop allows, so appending never
    // reallocates.
    line.reserve(SNIFF_LINE + 3);
    for (size_t i = 0; i < size_i && data_i != nullptr && line.size() < SNIFF_LINE - 1; ++i)
    {
        line += DIGITS[data_i[i] >> 4];
        line += DIGITS[data_i[i] & 0x0F];
        line += ' ';
    }
    // The loop checks the length before adding three characters, so a line at 2046 grows to 2049.
    // Trimming here brings it back to SNIFF_LINE - 1 = 2047.
    if (line.size() > SNIFF_LINE - 1)
        line.resize(SNIFF_LINE - 1);
    m_SnifferLogger.Info(line.c_str());
}

void KMRTransmission::LogTX(const uint8_t* data_i, size_t size_i)
{
    _Log("[TX] ", data_i, size_i);
}

void KMRTransmission::LogRX(const uint8_t* data_i, size_t size_i)
{
    _Log("[RX] ", data_i, size_i);
}

void KMRTransmission::Initialize()
{
    KMRTransmissionSupport::EstablishOrThrow([this] { EstablishConnection(); });
}

// Hands over the lock and the thread pointer that AddReceiveTelegram and AddReceiveTelegrams check
// under that same lock.
void KMRTransmission::_StopDeliveryThread()
{
    KMRTransmissionSupport::StopDeliveryThread(m_DeliveryLock, m_pDeliveryThread);
}

void KMRTransmission::UnInitialize()
{
    _StopDeliveryThread();
    CloseConnection();
}

// When the delivery thread is already gone, the telegram is dropped without notice.
void KMRTransmission::AddReceiveTelegram(const KMRTelegram& telegram_i)
{
    std::lock_guard<std::mutex> guard(m_DeliveryLock);
    if (m_pDeliveryThread)
        m_pDeliveryThread->Add(telegram_i);
}

// With no delivery thread, the telegrams are discarded by clearing the caller's vector, after the
// lock has been released.
void KMRTransmission::AddReceiveTelegrams(std::vector<KMRTelegram>& telegrams_io)
{
    {
        std::lock_guard<std::mutex> guard(m_DeliveryLock);
        if (m_pDeliveryThread)
        {
            m_pDeliveryThread->Add(telegrams_io);
            return;
        }
    }
    telegrams_io.clear();
}

// A null name, an empty name or a null maker gives false without touching the table.
bool RegisterTransmissionType(const char* type_i, TransmissionMaker make_i)
{
    if (type_i == nullptr || *type_i == '\0' || make_i == nullptr)
        return false;
    return TypeTable::Instance().Add(type_i, make_i);
}

// A null name gives null without touching the table, since strcasecmp needs a valid string.
KMRTransmission* CreateTransmissionOfType(const char* type_i)
{
    return type_i != nullptr ? TypeTable::Instance().Create(type_i) : nullptr;
}

// Same as the two-argument overload, with no receiver set.
KMRTransmission* KMRTransmission::CreateTransmission(const KMRXMLNode& node_i)
{
    return CreateTransmission(node_i, nullptr);
}

// The unique_ptr with Releaser owns the new object until configuration succeeds. Every early
// return and every exception, caught or escaping, ends it there, and release() hands it to the
// caller only on success.
KMRTransmission* CreateConfiguredTransmission(const KMRXMLNode& node_i, IKMRReceiver* receiver_i)
{
    KMRLogger logger;
    logger.SetLogger("org.kelmar.comm.transmission");
    const std::string type = node_i.GetSingleAttribute("Type").GetString();
    std::unique_ptr<KMRTransmission, Releaser> transmission(CreateTransmissionOfType(type.c_str()));
    if (!transmission)
    {
        logger.Error(("CreateTransmission: unknown transmission type \"" + type + "\"").c_str());
        return nullptr;
    }
    try
    {
        if (receiver_i != nullptr)
            transmission->SetReceiver(receiver_i);
        if (!transmission->Initialize(node_i))
        {
            logger.Error(
                ("CreateTransmission: the configuration of the " + type + " transmission was refused").c_str());
            return nullptr;
        }
    }
    catch (abi::__forced_unwind&)
    {
        // Thread-cancellation unwinding is passed on unchanged.
        throw;
    }
    catch (const KMRException& e)
    {
        // KMRException is caught first so that its GetDetails text is logged. Other exception
        // types propagate to the caller.
        logger.Error(("CreateTransmission: " + type + ": " + e.GetDetails()).c_str());
        return nullptr;
    }
    catch (const std::exception& e)
    {
        logger.Error(("CreateTransmission: " + type + ": " + e.what()).c_str());
        return nullptr;
    }
    return transmission.release();
}

// Turns a false return, a KMRException or a std::exception from EstablishConnection into a logged
// error and false. The type name is read from the node again only for the messages.
bool EstablishLogged(KMRTransmission& transmission_i, const KMRXMLNode& node_i)
{
    KMRLogger logger;
    logger.SetLogger("org.kelmar.comm.transmission");
    const std::string type = node_i.GetSingleAttribute("Type").GetString();
    try
    {
        if (transmission_i.EstablishConnection())
            return true;
        logger.Error(("CreateTransmission: the " + type + " transmission could not establish its connection").c_str());
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (const KMRException& e)
    {
        logger.Error(("CreateTransmission: " + type + ": " + e.GetDetails()).c_str());
    }
    catch (const std::exception& e)
    {
        logger.Error(("CreateTransmission: " + type + ": " + e.what()).c_str());
    }
    return false;
}

// Configuration and connection are separate steps, and a failure in either ends the object through
// Releaser. The caller therefore gets either null or a connected transmission that it owns.
KMRTransmission* KMRTransmission::CreateTransmission(const KMRXMLNode& node_i, IKMRReceiver* receiver_i)
{
    std::unique_ptr<KMRTransmission, Releaser> transmission(CreateConfiguredTransmission(node_i, receiver_i));
    if (!transmission || !EstablishLogged(*transmission, node_i))
        return nullptr;
    return transmission.release();
}
} // namespace Transmission
