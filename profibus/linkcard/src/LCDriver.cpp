// LCDriver: FDL services as request and confirmation blocks of a card-access library.
#include "LCDriver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace
{
// Upper bound on how long _Service waits for a matching confirmation once its request has been
// sent.
constexpr auto CONFIRMATION_WAIT = std::chrono::milliseconds(5000);
// Open refuses a longer access point with 2 before anything is loaded, as with the 100-character
// point in the tests.
constexpr std::size_t MAX_ACCESS_POINT = 99;
constexpr int MAX_STALE_BLOCKS = 64;
// Used by Open when the caller passes null or an empty string.
constexpr const char* DEFAULT_ACCESS_POINT = "/CP_L2_1:/FLC";

// Whether a request fits a PROFIBUS frame: LE (DA, SA, FC, the SAP bytes and the data) at
// most 249; a source SAP above 62 and a destination SAP above 63 travel as none.
bool _Fits(int32_t ssap_i, int32_t dsap_i, std::size_t size_i)
{
    // Negative SAPs also count as none. Example: ssap 62 and dsap 60 both count, so 3+2+244 = 249
    // fits and 245 data bytes (250) are refused; with both SAPs out of range, 3+0+246 = 249 still
    // fits.
    const std::size_t saps = (ssap_i >= 0 && ssap_i <= 62 ? 1 : 0) + (dsap_i >= 0 && dsap_i <= 63 ? 1 : 0);
    return 3 + saps + size_i <= 249;
}

// Finds the file holding this code by asking dladdr about one of its own functions. The result is
// empty when dladdr fails or the path has no slash, and _Load then skips this candidate.
std::string _OwnDirectory()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&_OwnDirectory), &info) == 0 || info.dli_fname == nullptr)
    {
        return {};
    }
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    // The slash is kept so that a file name can be appended directly.
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}
} // namespace

namespace
{
// Created lazily by Instance and reset by DestroyInstance, both under g_mtxInstance, so a later
// Instance call builds a fresh driver.
LCDriver* g_pInstance = nullptr;
std::mutex g_mtxInstance;
} // namespace

LCDriver& LCDriver::Instance()
{
    std::lock_guard<std::mutex> lock(g_mtxInstance);
    if (g_pInstance == nullptr)
    {
        g_pInstance = new LCDriver;
    }
    return *g_pInstance;
}

void LCDriver::DestroyInstance()
{
    std::lock_guard<std::mutex> lock(g_mtxInstance);
    if (g_pInstance != nullptr)
    {
        // Closing before delete deactivates active SAPs and unloads the card library.
        g_pInstance->Close();
        delete g_pInstance;
        g_pInstance = nullptr;
    }
}

int32_t LCDriver::StatusToResult(int32_t status_i)
{
    // Example: 4, 11, 17 and 255 all become FDL_NO_REPLY, while 0 to 3 pass through unchanged.
    switch (status_i)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
    case 10:
    case 12:
    case 13:
    case 16:
    case 18:
    case 19:
    case 20:
    case 21:
    case 32:
    case 33:
    case 34:
        return status_i;
    default:
        return FDL_NO_REPLY;
    }
}

bool LCDriver::ParseConfirmation(const uint8_t* block_i, std::size_t size_i, uint8_t service_i, uint8_t& status_o,
                                 std::vector<uint8_t>& data_o)
{
    // Block layout as read here: byte 0 is the service, byte 1 the kind, byte 2 the status, bytes
    // 6 and 7 the data length, and the data starts at KMRCARD_HEADER_SIZE.
    if (block_i == nullptr || size_i < KMRCARD_HEADER_SIZE || block_i[0] != service_i ||
        block_i[1] != KMRCARD_KIND_CONFIRMATION)
    {
        return false;
    }
    // Little-endian: bytes 0x05 0x01 give 261. The length is checked against KMRCARD_MAX_DATA and
    // against the bytes actually received, so the copy never reads past size_i.
    const std::size_t length = static_cast<std::size_t>(block_i[6] | block_i[7] << 8);
    if (length > KMRCARD_MAX_DATA || KMRCARD_HEADER_SIZE + length > size_i)
    {
        return false;
    }
    status_o = block_i[2];
    data_o.assign(block_i + KMRCARD_HEADER_SIZE, block_i + KMRCARD_HEADER_SIZE + length);
    return true;
}

bool LCDriver::_Load()
{
    const char* name = std::getenv("KMR_CARD_LIBRARY");
    // The library name comes from KMR_CARD_LIBRARY, else "kmrcardaccess"; the candidates are tried
    // in the order KMR_FDL_PATH, this library's own directory, then the bare name for dlopen's
    // default search.
    const std::string file = std::string("lib") + (name != nullptr && *name != '\0' ? name : "kmrcardaccess") + ".so";
    // A name containing a slash is refused, so the variable can choose a file name but not a path.
    if (file.find('/') != std::string::npos)
    {
        return false;
    }
    std::vector<std::string> candidates;
    if (const char* dir = std::getenv("KMR_FDL_PATH"); dir != nullptr && *dir != '\0')
    {
        candidates.push_back(std::string(dir) + "/" + file);
    }
    if (const std::string own = _OwnDirectory(); !own.empty())
    {
        candidates.push_back(own + file);
    }
    candidates.push_back(file);
    for (const std::string& path : candidates)
    {
        m_pLibrary = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_pLibrary != nullptr)
        {
            break;
        }
    }
    if (m_pLibrary == nullptr)
    {
        return false;
    }
    m_fn.open = reinterpret_cast<KMRCardOpenFunction>(::dlsym(m_pLibrary, "KMRCardOpen"));
    m_fn.send = reinterpret_cast<KMRCardSendFunction>(::dlsym(m_pLibrary, "KMRCardSend"));
    m_fn.receive = reinterpret_cast<KMRCardReceiveFunction>(::dlsym(m_pLibrary, "KMRCardReceive"));
    m_fn.close = reinterpret_cast<KMRCardCloseFunction>(::dlsym(m_pLibrary, "KMRCardClose"));
    m_fn.setWindow = reinterpret_cast<KMRCardSetWindowFunction>(::dlsym(m_pLibrary, "KMRCardSetWindow"));
    // All five entry points are required; if one is missing, the library is closed again and m_fn
    // reset.
    if (!m_fn.open || !m_fn.send || !m_fn.receive || !m_fn.close || !m_fn.setWindow)
    {
        _Unload();
        return false;
    }
    return true;
}

void LCDriver::_Unload()
{
    if (m_pLibrary != nullptr)
    {
        ::dlclose(m_pLibrary);
    }
    m_pLibrary = nullptr;
    // Resetting m_fn keeps no pointer into an unloaded library.
    m_fn = Functions{};
}

int32_t LCDriver::Open(const char* accessPoint_i)
{
    if (m_eState == EState::Open)
    {
        return 1;
    }
    const std::string point = accessPoint_i != nullptr && *accessPoint_i != '\0' ? accessPoint_i : DEFAULT_ACCESS_POINT;
    // The length is checked before _Load, so a point that is too long loads nothing.
    if (point.size() > MAX_ACCESS_POINT || !_Load())
    {
        return 2;
    }
    m_strAccessPoint = point;
    // The registered id lets _Service tell the card's notifications apart from other window
    // messages.
    m_uiNotifyMessage = KMRMsgRegister(KMRCARD_NOTIFY_MESSAGE_NAME);
    m_iHandle = m_fn.open(point.c_str());
    // Each open starts with an empty SAP table.
    m_saps.fill(false);
    uint8_t status = 0xFF;
    std::vector<uint8_t> value;
    // Opening is proven by a read-value request. Its first byte is the own station address and the
    // rest a description. On any failure the handle is closed if one was obtained, the library
    // unloaded and the state left Closed.
    if (m_iHandle < 0 || !_Service(KMRCARD_SERVICE_READ_VALUE, FDL_NO_SAP, 0, FDL_NO_SAP, nullptr, 0, status, value) ||
        status != 0 || value.empty())
    {
        if (m_iHandle >= 0)
        {
            m_fn.close(m_iHandle);
        }
        m_iHandle = -1;
        _Unload();
        m_eState = EState::Closed;
        return 2;
    }
    m_ucOwnAddress = value[0];
    const std::string description(value.begin() + 1, value.end());
    // A description containing "CP5412" makes DeactivateSap return 0 without sending a request.
    m_bDeactivates = description.find("CP5412") == std::string::npos;
    // A window set before Open is handed to the card here, since SethWnd forwards it only while
    // open.
    if (KMRMsgQueue* hWnd = m_hWnd.load(); hWnd != nullptr)
    {
        m_fn.setWindow(m_iHandle, hWnd);
    }
    m_eState = EState::Open;
    return 0;
}

int32_t LCDriver::Close()
{
    if (m_eState != EState::Open)
    {
        return 1;
    }
    // Deactivation runs while the state is still Open, because DeactivateSap returns 1 otherwise.
    for (int sap = 0; sap < 256; ++sap)
    {
        if (m_saps[sap])
        {
            DeactivateSap(sap);
        }
    }
    // Dispatch function and window are cleared, so a later Open starts without them.
    m_pfnDispatch = nullptr;
    m_hWnd = nullptr;
    m_eState = EState::Closed;
    const int32_t closed = m_fn.close(m_iHandle);
    m_iHandle = -1;
    _Unload();
    // The driver is closed either way; 0 only tells that the library's close succeeded.
    return closed == 0 ? 0 : 1;
}

void LCDriver::SethWnd(KMRMsgQueue* hWnd_i)
{
    m_hWnd = hWnd_i;
    // The window is always stored; while closed, Open forwards it later.
    if (m_eState == EState::Open)
    {
        m_fn.setWindow(m_iHandle, hWnd_i);
    }
}

int32_t LCDriver::ActivateSap(int32_t sap_i)
{
    if (m_eState != EState::Open || sap_i < 0 || sap_i > 255)
    {
        return 1;
    }
    // An active SAP returns 0 without a request, as the tests check by counting requests.
    if (m_saps[sap_i])
    {
        return 0;
    }
    uint8_t status = 0xFF;
    std::vector<uint8_t> data;
    // Active only once the card confirmed it, so a failed activation can be tried again.
    if (!_Service(KMRCARD_SERVICE_SAP_ACTIVATE, static_cast<uint8_t>(sap_i), 0, FDL_NO_SAP, nullptr, 0, status, data) ||
        status != 0)
    {
        return 1;
    }
    m_saps[sap_i] = true;
    return 0;
}

int32_t LCDriver::DeactivateSap(int32_t sap_i)
{
    if (m_eState != EState::Open || sap_i < 0 || sap_i > 255)
    {
        return 1;
    }
    // This check comes before the table, so such a card returns 0 even for a SAP that was never
    // activated.
    if (!m_bDeactivates)
    {
        return 0;
    }
    if (!m_saps[sap_i])
    {
        return 2;
    }
    // Cleared before the request, so the SAP counts as inactive even when the card refuses or does
    // not answer.
    m_saps[sap_i] = false;
    uint8_t status = 0xFF;
    std::vector<uint8_t> data;
    return _Service(KMRCARD_SERVICE_SAP_DEACTIVATE, static_cast<uint8_t>(sap_i), 0, FDL_NO_SAP, nullptr, 0, status,
                    data) &&
                   status == 0
               ? 0
               : 1;
}

int32_t LCDriver::SendSrd(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i, uint8_t* receive_o)
{
    // Zeroed first, so every return, local errors included, leaves a receive length of 0 unless
    // data is copied.
    if (receive_o != nullptr)
    {
        receive_o[FDL_LENGTH_INDEX] = 0;
    }
    if (m_eState != EState::Open || send_i == nullptr || receive_o == nullptr ||
        !_Fits(ssap_i, dsap_i, send_i[FDL_LENGTH_INDEX]))
    {
        return FDL_LOCAL_ERROR;
    }
    uint8_t status = 0;
    std::vector<uint8_t> data;
    if (!_Service(KMRCARD_SERVICE_SRD, static_cast<uint8_t>(ssap_i), static_cast<uint8_t>(address_i),
                  static_cast<uint8_t>(dsap_i), send_i, send_i[FDL_LENGTH_INDEX], status, data))
    {
        // A request with no confirmation within the wait gives FDL_NO_REPLY, not a local error.
        return FDL_NO_REPLY;
    }
    const int32_t result = StatusToResult(status);
    // Data is copied only for these results; any other result keeps the length 0 set on entry.
    if (result == FDL_DL || result == FDL_DH || result == FDL_RDL || result == FDL_RDH)
    {
        // The card may return up to 260 bytes; the caller's buffer holds 255 with its length byte.
        const std::size_t count = data.size() > 255 ? 255 : data.size();
        // Example: a 260-byte answer copies 255 bytes and sets the length byte to 255.
        if (count > 0)
        {
            std::memcpy(receive_o, data.data(), count);
        }
        receive_o[FDL_LENGTH_INDEX] = static_cast<uint8_t>(count);
    }
    return result;
}

int32_t LCDriver::SendSdn(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i)
{
    if (m_eState != EState::Open || send_i == nullptr || !_Fits(ssap_i, dsap_i, send_i[FDL_LENGTH_INDEX]))
    {
        return FDL_LOCAL_ERROR;
    }
    uint8_t status = 0;
    std::vector<uint8_t> data;
    if (!_Service(KMRCARD_SERVICE_SDN, static_cast<uint8_t>(ssap_i), static_cast<uint8_t>(address_i),
                  static_cast<uint8_t>(dsap_i), send_i, send_i[FDL_LENGTH_INDEX], status, data))
    {
        return FDL_NO_REPLY;
    }
    // SDN has no answer data; the confirmation status is the whole result.
    return StatusToResult(status);
}

bool LCDriver::_Service(uint8_t service_i, uint8_t ssap_i, uint8_t address_i, uint8_t dsap_i, const uint8_t* data_i,
                        std::size_t size_i, uint8_t& status_o, std::vector<uint8_t>& data_o)
{
    // Request header: service, request kind, source SAP, address, destination SAP, a zero byte,
    // then the length low and high; the rest of the block is zero. _Service does not check
    // m_eState, because Open calls it before the state becomes Open.
    uint8_t block[KMRCARD_BLOCK_SIZE] = {service_i,
                                         KMRCARD_KIND_REQUEST,
                                         ssap_i,
                                         address_i,
                                         dsap_i,
                                         0,
                                         static_cast<uint8_t>(size_i),
                                         static_cast<uint8_t>(size_i >> 8)};
    // size_i is at most 255 from the callers here, since it comes from a length byte, or 0.
    if (size_i > 0)
    {
        std::memcpy(block + KMRCARD_HEADER_SIZE, data_i, size_i);
    }
    uint8_t area[KMRCARD_BLOCK_SIZE];
    // Blocks still waiting belong to no request of ours: a confirmation that came after its
    // request gave up would otherwise answer the next request of the same service. Bounded,
    // so a card that keeps delivering cannot hold the request back.
    for (int stale = 0; stale < MAX_STALE_BLOCKS; ++stale)
    {
        uint32_t length = 0;
        // A non-zero return or an empty block ends the draining early.
        if (m_fn.receive(m_iHandle, &length, sizeof(area), area) != 0 || length == 0)
        {
            break;
        }
    }
    // A failed send returns false at once, without waiting.
    if (m_fn.send(m_iHandle, static_cast<uint32_t>(KMRCARD_HEADER_SIZE + size_i), block) != 0)
    {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + CONFIRMATION_WAIT;
    for (;;)
    {
        uint32_t length = 0;
        // Blocks that are not a confirmation of this service are dropped and the wait goes on; a
        // length larger than the area is clamped so parsing stays inside it.
        if (m_fn.receive(m_iHandle, &length, sizeof(area), area) == 0 && length > 0 &&
            ParseConfirmation(area, length > sizeof(area) ? sizeof(area) : length, service_i, status_o, data_o))
        {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            return false;
        }
        // The wait is the smaller of the time left and the step. Example: with a window, 1200 ms
        // left gives 500 and 300 ms left gives 300; without a window it is at most 2 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        KMRMsgQueue* hWnd = m_hWnd.load();
        KMRMsg msg{};
        // The card announces a confirmation on the window; without one, poll in short steps.
        const uint32_t wait =
            static_cast<uint32_t>(left < (hWnd != nullptr ? 500 : 2) ? left : (hWnd != nullptr ? 500 : 2));
        if (hWnd != nullptr)
        {
            // Other messages go to the dispatch function on this thread; the card's own
            // notification only wakes the loop for the next receive.
            if (KMRMsgGet(hWnd, &msg, wait) == 1 && msg.uiMessage != m_uiNotifyMessage)
            {
                if (FDLDispatchFunction dispatch = m_pfnDispatch.load(); dispatch != nullptr)
                {
                    dispatch(&msg);
                }
            }
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
    }
}
