// KMRSimCardLibrary: card-access functions that serve request blocks from a simulated DP slave.
#include "KMRSim/KMRSimCardLibrary.h"

#include "KMRSim/KMRSimController.h"
#include "KMRSim/KMRSimProfibusSlave.h"
#include "KMRSim/KMRSimProtocol.h"

#include <linkcard/kmrcardaccess.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

// Gives each function declared with it C linkage and default visibility, so a loader can find it
// under its plain, unmangled name.
#define CARDSIM_API extern "C" __attribute__((visibility("default")))

namespace
{
// Station address of the simulated card itself: the source address of each frame built here and
// the first byte of the read-value reply.
constexpr uint8_t OWN_STATION = 2;
constexpr const char* DESCRIPTION = "KMR simulated PROFIBUS card";

// One opened card, with its simulated slave and the confirmations waiting to be fetched. Members
// are constructed in declaration order, so the controller exists before the protocol is handed it,
// and the protocol exists before the slave is.
struct Card
{
    KMRSimController controller;
    KMRSimProtocol protocol;
    KMRSimProfibusSlave slave;
    // Confirmation blocks queued by KMRCardSend and handed out oldest first by KMRCardReceive.
    std::deque<std::vector<uint8_t>> confirmations;
    // Queue that gets a notification message after each confirmation is queued; null means no
    // notification.
    KMRMsgQueue* window = nullptr;

    explicit Card(const KMRSimProfibusSettings& settings_i)
        : controller(KMRSimControllerSettings{}), protocol(controller), slave(protocol, settings_i)
    {
    }
};

std::mutex g_mtx;
// Open cards by handle; every access to a card, its queue and its slave happens under g_mtx.
std::map<int32_t, std::unique_ptr<Card>> g_cards;
// Handles count up from 0 and are not reused after a close.
int32_t g_nextHandle = 0;
// These switches are atomics, so tests can set them without taking g_mtx; they act on later sends
// to every open card.
std::atomic<bool> g_silent{false};
std::atomic<bool> g_refuseSaps{false};
std::atomic<bool> g_longAnswers{false};
std::atomic<bool> g_twice{false};
std::string g_description = DESCRIPTION; // guarded by g_mtx
std::atomic<uint32_t> g_requests{0};

// KMR_CARDSIM_SLAVE is read as decimal and cut to 7 bits (130 becomes 2), and KMR_CARDSIM_IDENT is
// read as hexadecimal. Text that strtoul cannot parse gives 0, and an unset variable keeps the
// default.
KMRSimProfibusSettings _Settings()
{
    KMRSimProfibusSettings settings;
    if (const char* slave = std::getenv("KMR_CARDSIM_SLAVE"); slave != nullptr)
    {
        settings.address = static_cast<uint8_t>(std::strtoul(slave, nullptr, 10) & 0x7F);
    }
    if (const char* ident = std::getenv("KMR_CARDSIM_IDENT"); ident != nullptr)
    {
        settings.ident = static_cast<uint16_t>(std::strtoul(ident, nullptr, 16));
    }
    return settings;
}

// Byte sum from from_i to the end of the frame, kept modulo 256, used as the frame check byte.
uint8_t _Sum(const std::vector<uint8_t>& frame_i, std::size_t from_i)
{
    return static_cast<uint8_t>(std::accumulate(frame_i.begin() + static_cast<long>(from_i), frame_i.end(), 0u));
}

// The FDL request frame for a block (function code 0x6D for SRD, 0x46 for SDN).
std::vector<uint8_t> _Frame(uint8_t fc_i, uint8_t ssap_i, uint8_t address_i, uint8_t dsap_i,
                            const std::vector<uint8_t>& data_i)
{
    // A DSAP above 63 or an SSAP above 62 means the frame carries no such SAP byte, and the
    // matching address byte gets no 0x80 extension bit.
    const bool hasDsap = dsap_i <= 63;
    const bool hasSsap = ssap_i <= 62;
    std::vector<uint8_t> body{static_cast<uint8_t>(address_i | (hasDsap ? 0x80 : 0)),
                              static_cast<uint8_t>(OWN_STATION | (hasSsap ? 0x80 : 0)), fc_i};
    if (hasDsap)
    {
        body.push_back(dsap_i);
    }
    if (hasSsap)
    {
        body.push_back(ssap_i);
    }
    body.insert(body.end(), data_i.begin(), data_i.end());
    std::vector<uint8_t> frame;
    // With no SAP and no data, the short fixed-length form is used: 0x10, DA, SA, FC, the sum of
    // those three, then 0x16. Slave 5 with SRD gives 10 05 02 6D 74 16.
    if (!hasDsap && !hasSsap && data_i.empty())
    {
        frame = {0x10, body[0], body[1], body[2]};
        frame.push_back(_Sum(frame, 1));
    }
    else
    {
        // Otherwise the variable-length form is used: the body length twice between two 0x68
        // bytes, the body, the sum of the body, then 0x16. DSAP 10, SSAP 20 and two data bytes
        // give a 7-byte body: 85 82 FC 0A 14 d0 d1.
        frame = {0x68, static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size()), 0x68};
        frame.insert(frame.end(), body.begin(), body.end());
        frame.push_back(_Sum(frame, 4));
    }
    frame.push_back(0x16);
    return frame;
}

// The confirmation status and data from the slave's answer frame (empty: no reply).
uint8_t _Decode(const std::vector<uint8_t>& answer_i, std::vector<uint8_t>& data_o)
{
    data_o.clear();
    if (answer_i.empty())
    {
        return 17;
    }
    // A single 0xE5 byte carries no data and maps to status 9.
    if (answer_i[0] == 0xE5)
    {
        return 9;
    }
    // In a fixed-length reply the status is the low nibble of the function code at index 3.
    if (answer_i[0] == 0x10 && answer_i.size() >= 6)
    {
        return answer_i[3] & 0x0F;
    }
    if (answer_i[0] == 0x68 && answer_i.size() >= 9)
    {
        // In a variable-length reply, each address byte with bit 0x80 set adds one SAP byte after
        // the function code at index 6. The data runs from there up to, but not including, the
        // check byte and the end byte.
        const std::size_t saps = ((answer_i[4] & 0x80) ? 1 : 0) + ((answer_i[5] & 0x80) ? 1 : 0);
        const std::size_t begin = 7 + saps;
        const std::size_t end = answer_i.size() - 2;
        if (begin <= end)
        {
            data_o.assign(answer_i.begin() + static_cast<long>(begin), answer_i.begin() + static_cast<long>(end));
        }
        return answer_i[6] & 0x0F;
    }
    // Any other frame is confirmed with the same status as no reply.
    return 17;
}

std::vector<uint8_t> _Confirmation(uint8_t service_i, uint8_t status_i, const std::vector<uint8_t>& data_i)
{
    // An 8-byte header: service, confirmation kind, status, three zero bytes, then the data length
    // low byte first. The length is cut to 16 bits.
    std::vector<uint8_t> block{service_i,
                               KMRCARD_KIND_CONFIRMATION,
                               status_i,
                               0,
                               0,
                               0,
                               static_cast<uint8_t>(data_i.size()),
                               static_cast<uint8_t>(data_i.size() >> 8)};
    block.insert(block.end(), data_i.begin(), data_i.end());
    return block;
}
} // namespace

CARDSIM_API void KMRCardSimSetSilent(int32_t silent_i)
{
    g_silent = silent_i != 0;
}

CARDSIM_API void KMRCardSimSetRefuseSaps(int32_t refuse_i)
{
    g_refuseSaps = refuse_i != 0;
}

// Pads the data of every SRD confirmation to 260 bytes, the most a card block carries, so
// that tests see what a driver does with more than its caller's buffer holds.
CARDSIM_API void KMRCardSimSetLongAnswers(int32_t long_i)
{
    g_longAnswers = long_i != 0;
}

// Non-zero: every request is confirmed twice, as a card does whose confirmation came after
// the driver gave up waiting and is followed by a fresh one.
CARDSIM_API void KMRCardSimSetConfirmTwice(int32_t twice_i)
{
    g_twice = twice_i != 0;
}

// The description text the read-value confirmation carries; NULL: the default.
CARDSIM_API void KMRCardSimSetDescription(const char* pszDescription_i)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_description = pszDescription_i != nullptr ? pszDescription_i : DESCRIPTION;
}

// Counts each send that passed the handle and size checks, including sends then refused for their
// kind or length field and sends swallowed in silent mode.
CARDSIM_API uint32_t KMRCardSimRequestCount(void)
{
    return g_requests.load();
}

CARDSIM_API int32_t KMRCardOpen(const char* pszAccessPoint_i)
{
    // The access point is only checked for being non-empty; each open gets a fresh card with
    // settings read from the environment.
    if (pszAccessPoint_i == nullptr || *pszAccessPoint_i == '\0')
    {
        return -1;
    }
    try
    {
        // The card is built before g_mtx is taken, so a slow or throwing construction does not
        // hold up other callers.
        auto card = std::make_unique<Card>(_Settings());
        std::lock_guard<std::mutex> lock(g_mtx);
        const int32_t handle = g_nextHandle++;
        g_cards.emplace(handle, std::move(card));
        return handle;
    }
    catch (...)
    {
        return -1;
    }
}

CARDSIM_API int32_t KMRCardSend(int32_t iHandle_i, uint32_t uiLength_i, const uint8_t* pBlock_i)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_cards.find(iHandle_i);
    // Returns 1 for an unknown handle, a null block, or a block shorter than its header or longer
    // than a card block.
    if (it == g_cards.end() || pBlock_i == nullptr || uiLength_i < KMRCARD_HEADER_SIZE ||
        uiLength_i > KMRCARD_BLOCK_SIZE)
    {
        return 1;
    }
    Card& card = *it->second;
    ++g_requests;
    const uint8_t service = pBlock_i[0];
    // Bytes 6 and 7 hold the data length, low byte first (07 01 gives 263), and the data must fit
    // inside uiLength_i.
    const std::size_t length = static_cast<std::size_t>(pBlock_i[6] | pBlock_i[7] << 8);
    if (pBlock_i[1] != KMRCARD_KIND_REQUEST || KMRCARD_HEADER_SIZE + length > uiLength_i)
    {
        return 1;
    }
    // Silent mode accepts and counts the request but queues no confirmation and posts no
    // notification.
    if (g_silent)
    {
        return 0;
    }
    const std::vector<uint8_t> data(pBlock_i + KMRCARD_HEADER_SIZE, pBlock_i + KMRCARD_HEADER_SIZE + length);
    std::vector<uint8_t> reply;
    uint8_t status = 0;
    try
    {
        switch (service)
        {
        case KMRCARD_SERVICE_READ_VALUE:
            // The reply is the own station followed by the description, including its terminating
            // zero byte.
            reply.push_back(OWN_STATION);
            reply.insert(reply.end(), g_description.c_str(), g_description.c_str() + g_description.size() + 1);
            break;
        case KMRCARD_SERVICE_SAP_ACTIVATE:
            status = g_refuseSaps ? 1 : 0;
            break;
        case KMRCARD_SERVICE_SAP_DEACTIVATE:
            break;
        case KMRCARD_SERVICE_SRD:
        case KMRCARD_SERVICE_SDN:
        {
            // Block bytes 2, 3 and 4 are used as the SSAP, the slave address and the DSAP of the
            // frame.
            const std::vector<uint8_t> frame =
                _Frame(service == KMRCARD_SERVICE_SRD ? 0x6D : 0x46, pBlock_i[2], pBlock_i[3], pBlock_i[4], data);
            const std::vector<uint8_t> answer = card.slave.Process(frame.data(), frame.size());
            // Only SRD takes data back; an SDN is confirmed with status 0 whatever the slave
            // answered.
            status = service == KMRCARD_SERVICE_SRD ? _Decode(answer, reply) : 0;
            if (g_longAnswers && service == KMRCARD_SERVICE_SRD)
            {
                // resize also cuts a longer reply down to KMRCARD_MAX_DATA; the added bytes are
                // 0x5C.
                reply.resize(KMRCARD_MAX_DATA, 0x5C);
            }
            break;
        }
        default:
            // Unknown services are still confirmed, with status 3.
            status = 3;
            break;
        }
        card.confirmations.push_back(_Confirmation(service, status, reply));
        if (g_twice)
        {
            // The duplicate is a copy of the same block, queued right behind it.
            card.confirmations.push_back(card.confirmations.back());
        }
    }
    catch (...)
    {
        // An exception, for example from allocation, turns into result 1.
        return 1;
    }
    if (card.window != nullptr)
    {
        // The message is posted while g_mtx is held and carries no data; it only signals that a
        // block is waiting.
        KMRMsgPostQueue(card.window, KMRMsgRegister(KMRCARD_NOTIFY_MESSAGE_NAME), 0, 0);
    }
    return 0;
}

CARDSIM_API int32_t KMRCardReceive(int32_t iHandle_i, uint32_t* puiLength_o, uint32_t uiCapacity_i, uint8_t* pArea_o)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_cards.find(iHandle_i);
    if (it == g_cards.end() || puiLength_o == nullptr || pArea_o == nullptr)
    {
        return 1;
    }
    *puiLength_o = 0;
    auto& queue = it->second->confirmations;
    // An empty queue is not an error: the call returns 0 with a length of 0.
    if (queue.empty())
    {
        return 0;
    }
    const std::vector<uint8_t>& block = queue.front();
    // A block larger than the caller's area fails with 1 and stays at the front, so a later call
    // with more room still gets it.
    if (block.size() > uiCapacity_i)
    {
        return 1;
    }
    std::memcpy(pArea_o, block.data(), block.size());
    *puiLength_o = static_cast<uint32_t>(block.size());
    queue.pop_front();
    return 0;
}

CARDSIM_API int32_t KMRCardClose(int32_t iHandle_i)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    // Closing drops the card together with any unfetched confirmations; an unknown handle gives 1.
    return g_cards.erase(iHandle_i) == 1 ? 0 : 1;
}

CARDSIM_API int32_t KMRCardSetWindow(int32_t iHandle_i, KMRMsgQueue* hWnd_i)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_cards.find(iHandle_i);
    if (it == g_cards.end())
    {
        return 1;
    }
    // A null queue switches notification off for later sends.
    it->second->window = hWnd_i;
    return 0;
}
