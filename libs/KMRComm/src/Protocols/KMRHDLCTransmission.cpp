// Protocols::KMRHDLCTransmission: frame handling, polling and answers of an HDLC secondary station.
#include <KMRComm/KMRHDLCTransmission.h>

#include <KMRComm/KMRCommException.h>

#include "Transmission/KMRConfigReader.h"
#include "Transmission/KMRTransmissionFactory.h"

#include <KMRBase/KMRException.h>
#include <KMRXML/KMRXMLNode.h>
#include <KMRXML/KMRXMLNodeList.h>

#include <cxxabi.h>
#include <strings.h>

namespace Protocols
{
namespace
{
// Transmission elements of type "HDLC" build this class (see CreateTransmission).
[[maybe_unused]] const bool s_bRegistered = Transmission::RegisterTransmissionType(
    "HDLC", []() -> Transmission::KMRTransmission* { return new KMRHDLCTransmission(); });
} // namespace

KMRHDLCTransmission::KMRHDLCTransmission() : KMRHDLCTransmission("HDLC") {}

KMRHDLCTransmission::KMRHDLCTransmission(const char* type_i) : m_sType(type_i), m_AnswerReady(false), m_Closing(false)
{
    m_HDLCLogger.SetLogger("org.kelmar.comm.udptransmission");
}

KMRHDLCTransmission::~KMRHDLCTransmission()
{
    UnInitialize();
    if (m_pConnection != nullptr)
        m_pConnection->Release();
    m_pConnection = nullptr;
}

void KMRHDLCTransmission::Release()
{
    // No thread may call into the object while its destructors run.
    UnInitialize();
    delete this;
}

bool KMRHDLCTransmission::Initialize(const KMRXMLNode& node_i)
{
    Transmission::KMRConfigReader reader(node_i, m_sType.c_str(), m_HDLCLogger);
    if (!reader.HasProperties())
        return false;
    uint32_t address = 0;
    if (!reader.Unsigned("Address", 0, MAX_SEND_ADDRESS, address, true))
        return false;
    uint32_t timeout = DEFAULT_ANSWER_TIMEOUT;
    if (!reader.Unsigned("AnswerTimeout", 0, 3600000, timeout, false))
        return false;
    std::vector<uint32_t> groups;
    const KMRXMLNodeList groupNodes = reader.Properties().SelectNodes("GroupAddresses/Address");
    for (long i = 0; i < groupNodes.GetLength(); ++i)
    {
        const std::string text = groupNodes.GetItem(i).GetText().GetString();
        uint32_t group = 0;
        if (!Transmission::KMRConfigReader::ParseUnsigned(text, 0, 0xFFFFFFFFu, group))
            return reader.Fail("\"Properties/GroupAddresses/Address\" must be a decimal number, not \"" + text + "\"");
        groups.push_back(group);
    }
    const KMRXMLNode connectionNode = node_i.SelectSingleNode("Connection");
    if (connectionNode.IsEmpty())
        return reader.Fail("the element \"Connection\" is missing");

    m_ulOwnAddress = address;
    m_ulAnswerTimeout = timeout;
    m_GroupAddresses = groups;
    if (m_pConnection != nullptr)
    {
        m_pConnection->UnInitialize();
        m_pConnection->Release();
        m_pConnection = nullptr;
    }
    // The connection delivers to this transmission from the moment it is established, and
    // the frame handler replies through it: it is in place before.
    Transmission::KMRTransmission* connection = Transmission::CreateConfiguredTransmission(connectionNode, this);
    if (connection == nullptr)
        return reader.Fail("the connection could not be created (see the lines before)");
    m_pConnection = connection;
    if (!Transmission::EstablishLogged(*connection, connectionNode))
    {
        m_pConnection = nullptr;
        connection->UnInitialize();
        connection->Release();
        return reader.Fail("the connection could not be established (see the lines before)");
    }

    if (::strcasecmp(node_i.GetSingleAttribute("Modem").GetString(), "Yes") == 0)
    {
        const std::string init = node_i.GetSingleAttribute("ModemInitString").GetString();
        std::vector<uint8_t> bytes(init.begin(), init.end());
        bytes.push_back(0x0A);
        m_pConnection->Send(Transmission::KMRTelegram(std::move(bytes)));
        m_HDLCLogger.Debug(("KMRSNMPQueryProcessor::Load - modem initialized with: " + init).c_str());
    }
    return true;
}

void KMRHDLCTransmission::UnInitialize()
{
    // A frame handler waiting for an answer lets go, and no further frame is handled.
    m_bClosing = true;
    m_Closing.Set();
    // The receiver is no longer called (so nothing more is sent), then the connection stops.
    Transmission::KMRTransmission::UnInitialize();
    if (m_pConnection != nullptr)
        m_pConnection->UnInitialize();
}

bool KMRHDLCTransmission::Validate()
{
    return KMRHDLCFrame::Validate() && IsAddressedTo(m_ulOwnAddress, m_GroupAddresses);
}

void KMRHDLCTransmission::Send(const Transmission::KMRTelegram& telegram_i)
{
    bool now = false;
    {
        std::lock_guard<std::mutex> guard(m_StateLock);
        now = m_bPollFinal;
        // A poll is answered once: what comes after the reply waits for the next poll.
        m_bPollFinal = false;
        if (!now)
            m_PendingAnswer = telegram_i.GetData();
    }
    if (now)
        SendData(telegram_i, CONTROL_UI_POLL);
    m_AnswerReady.Set();
}

void KMRHDLCTransmission::SendData(const Transmission::KMRTelegram& telegram_i, unsigned char control_i)
{
    if (m_pConnection == nullptr)
        KMR_COMM_THROW(KMR_COMM_EXC_SENDTELEGRAM, "KMRHDLCTransmission::SendData", "No connection");
    std::vector<uint8_t> wire;
    {
        std::lock_guard<std::mutex> guard(m_SendLock);
        BuildFrame(m_ulOwnAddress, control_i, telegram_i.GetBytes(), telegram_i.GetSize(), m_SendFrame);
        LogTX(m_SendFrame.data(), m_SendFrame.size());
        StuffFrame(m_SendFrame.data(), m_SendFrame.size(), wire);
    }
    m_pConnection->Send(Transmission::KMRTelegram(telegram_i.GetId(), std::move(wire)));
}

void KMRHDLCTransmission::_Reply(uint32_t id_i, const std::vector<uint8_t>& information_i, unsigned char control_i)
{
    try
    {
        SendData(Transmission::KMRTelegram(id_i, information_i.data(), information_i.size()), control_i);
    }
    catch (const KMRException& e)
    {
        m_HDLCLogger.Error((std::string("The reply frame could not be sent: ") + e.GetDetails()).c_str());
    }
}

void KMRHDLCTransmission::OnReceive(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission*)
{
    if (m_bClosing)
        return;
    m_AnswerReady.Reset();
    try
    {
        Receive(telegram_i.GetBytes(), telegram_i.GetSize(), [&](KMRHDLCFrame&) { _HandleFrame(telegram_i); });
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (const KMRException&)
    {
        m_HDLCLogger.Warn("The received telegram isn't valid.");
        ClearFrame();
    }
    catch (...)
    {
        m_HDLCLogger.Fatal("Unknown exception occurred in KMRHDLCTransmission::OnReceiveData.");
        ClearFrame();
    }
}

void KMRHDLCTransmission::_HandleFrame(const Transmission::KMRTelegram& from_i)
{
    const bool poll = IsPollFinal();
    // The replies of this thread (poll, test) answer the poll themselves, so that a late
    // answer of the receiver waits for the next poll instead of leaving unasked.
    const bool reply = poll && (IsUP() || IsTest());
    std::vector<uint8_t> pending;
    {
        std::lock_guard<std::mutex> guard(m_StateLock);
        m_bPollFinal = poll && !reply;
        if (reply && IsUP())
            pending.swap(m_PendingAnswer);
    }
    if (IsUP())
    {
        if (reply)
            _Reply(from_i.GetId(), pending, CONTROL_UI_POLL);
    }
    else if (IsUI())
    {
        if (GetInformation().empty())
            return; // nothing to hand on, nothing to wait for
        m_AnswerReady.Reset();
        AddReceiveTelegram(Transmission::KMRTelegram(from_i.GetId(), GetInformation().data(), GetInformation().size()));
        // The answer given in this time leaves before the next frame is handled.
        KMREvent::WaitForAny({&m_AnswerReady, &m_Closing}, m_ulAnswerTimeout);
    }
    else if (IsTest() && poll)
    {
        _Reply(from_i.GetId(), GetInformation(), CONTROL_TEST_FINAL);
    }
}
} // namespace Protocols
