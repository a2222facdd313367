// KMRUDPControllerTransmission: the sender check in front of the datagram-to-telegram step.
#include "KMRUDPControllerTransmission.h"

#include <KMRLogging/KMRLogger.h>

#include <arpa/inet.h>

#include <string>

namespace
{
// The address is turned back into network order because inet_ntop expects it. The zero-filled
// buffer is always a terminated string.
std::string Dotted(uint32_t hostOrder_i)
{
    char text[INET_ADDRSTRLEN] = {};
    const uint32_t network = htonl(hostOrder_i);
    ::inet_ntop(AF_INET, &network, text, sizeof(text));
    return text;
}
} // namespace

// A controller address of 0 switches the sender check off, and every datagram is passed on.
void KMRUDPControllerTransmission::OnReceiveData(const unsigned char* pData_i, int32_t iLength_i)
{
    const uint32_t controller = GetConfig().GetDestinationAddress().GetIPAddr();
    const KMRSocket::KMRInternetAddress sender = GetSenderAddress();
    if (controller != 0 && sender.GetIPAddr() != controller)
    {
        // fetch_add returns the previous count, so only the first foreign datagram is logged; all
        // of them are counted.
        if (m_ullForeign.fetch_add(1) == 0)
        {
            KMRLogger logger;
            logger.SetLogger("org.kelmar.applications.firmwareupdate");
            const std::string text = "UDP datagram from " + Dotted(sender.GetIPAddr()) + ":" +
                                     std::to_string(sender.GetPort()) + " dropped: only the controller at " +
                                     Dotted(controller) + " may answer (further ones are dropped and counted)";
            logger.Warn(text.c_str());
        }
        return;
    }
    // Only datagrams from the controller reach the telegram step of the base class.
    KMRUDPTransmission::OnReceiveData(pData_i, iLength_i);
}
