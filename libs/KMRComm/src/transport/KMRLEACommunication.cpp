// KMRLEACommunication: loads the outside LEA libraries by name and calls their functions by name.
#include <KMRComm/KMRLEACommunication.h>

#include <KMRComm/KMRLEALibraries.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace
{
// Logger name for every message this class logs.
const char* const LOGGER = "org.kelmar.comm.leatransmission";

// The directory of the shared object that holds this function (libKMRComm), with a slash.
std::string _OwnDirectory()
{
    // dladdr on a function of this object answers the path of the shared object that contains it.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&_OwnDirectory), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    // A path without a slash gives an empty string, and _Load then skips this directory.
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// Tries the environment's directory, this library's directory and the system path, in
// this order. Answers the handle and the file it came from, or null and the last error.
void* _Load(const std::string& name_i, std::string& path_o, std::string& error_o)
{
    // Rejects empty names and names with a slash, so a name is always looked up inside the
    // searched directories.
    if (name_i.empty() || name_i.find('/') != std::string::npos)
    {
        error_o = "not a bare library name";
        return nullptr;
    }
    // The name "foo" becomes the file libfoo.so.
    const std::string file = "lib" + name_i + ".so";
    // At most three candidates: the environment's directory, this library's directory and the bare
    // file name.
    std::string candidates[3];
    std::size_t count = 0;
    if (const char* dir = std::getenv(KMR_LEA_PATH_VARIABLE); dir != nullptr && *dir != '\0')
    {
        std::string path = dir;
        if (path.back() != '/')
            path += '/';
        candidates[count++] = path + file;
    }
    if (const std::string own = _OwnDirectory(); !own.empty())
        candidates[count++] = own + file;
    // A bare file name lets dlopen search its default library path.
    candidates[count++] = file;
    for (std::size_t i = 0; i < count; ++i)
    {
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here and not at the
        // first call; RTLD_LOCAL keeps the library's symbols out of libraries loaded later.
        if (void* handle = ::dlopen(candidates[i].c_str(), RTLD_NOW | RTLD_LOCAL))
        {
            path_o = candidates[i];
            return handle;
        }
        // Only the last failing candidate's error remains when all of them fail.
        const char* text = ::dlerror();
        error_o = text != nullptr ? text : "unknown error";
    }
    return nullptr;
}

using InitFn = decltype(&TrInitTransportDriver);
using SetDeviceFn = decltype(&TrSetDevice);
using KillFn = decltype(&TrKillTransportDriver);
using TransferFn = decltype(&TrAnsferData);
using WriteFileFn = decltype(&TrWriteFile);
using ReadFileFn = decltype(&FsReadFile);
using DeleteFilesFn = decltype(&FsDeleteFiles);

// Turns the address from dlsym into the function pointer type taken from the library's
// declarations.
template <typename T> T _As(void* function_i)
{
    return reinterpret_cast<T>(function_i);
}
} // namespace

// A function-local static, so it is created once even when several threads ask first.
KMRLEACommunication* KMRLEACommunication::GetInstance()
{
    // Never destroyed: transmissions of static objects may still use it at exit.
    static KMRLEACommunication* const instance = new KMRLEACommunication();
    return instance;
}

KMRLEACommunication::KMRLEACommunication() : KMRLEACommunication(KMR_LEA_TRANSPORT_LIBRARY, KMR_LEA_FILE_LIBRARY) {}

// A failed load is logged, not thrown. The handle stays null, and every later call into that
// library then fails in _Lookup.
KMRLEACommunication::KMRLEACommunication(const std::string& transportLibrary_i, const std::string& fileLibrary_i)
    : m_strTransportName("lib" + transportLibrary_i + ".so"), m_strFileName("lib" + fileLibrary_i + ".so")
{
    m_Logger.SetLogger(LOGGER);
    std::string error;
    m_pTransportLibrary = _Load(transportLibrary_i, m_strTransportPath, error);
    if (m_pTransportLibrary == nullptr)
        m_Logger.Error(("Unable to load the LEA transport library " + m_strTransportName + ": " + error).c_str());
    m_pFileLibrary = _Load(fileLibrary_i, m_strFilePath, error);
    if (m_pFileLibrary == nullptr)
        m_Logger.Error(("Unable to load the LEA file library " + m_strFileName + ": " + error).c_str());
}

KMRLEACommunication::~KMRLEACommunication()
{
    // The file library is closed before the transport library; null handles are skipped.
    for (void* library : {m_pFileLibrary, m_pTransportLibrary})
        if (library != nullptr)
            ::dlclose(library);
}

// Sets code_o to ERROR_MOD_NOT_FOUND when the library is not loaded, or to ERROR_PROC_NOT_FOUND
// when the function is missing; it leaves code_o alone on success.
void* KMRLEACommunication::_Lookup(void* library_i, const std::string& libraryName_i, const char* function_i,
                                   int32_t& code_o)
{
    if (library_i == nullptr)
    {
        code_o = ERROR_MOD_NOT_FOUND;
        m_Logger.Error(("LEA library " + libraryName_i + " not loaded; " + function_i + " not called").c_str());
        return nullptr;
    }
    void* function = ::dlsym(library_i, function_i);
    if (function == nullptr)
    {
        code_o = ERROR_PROC_NOT_FOUND;
        m_Logger.Error(("LEA library " + libraryName_i + " has no function " + function_i).c_str());
    }
    return function;
}

int32_t KMRLEACommunication::InitTransportDriver(const KMRString& file_i)
{
    int32_t code = 0;
    auto function = _As<InitFn>(_Lookup(m_pTransportLibrary, m_strTransportName, "TrInitTransportDriver", code));
    // A failed lookup answers the negated error code.
    return function != nullptr ? function(file_i.GetString()) : -code;
}

int32_t KMRLEACommunication::SetDevice(uint32_t deviceNr_i)
{
    int32_t code = 0;
    auto function = _As<SetDeviceFn>(_Lookup(m_pTransportLibrary, m_strTransportName, "TrSetDevice", code));
    // A failed lookup answers 0.
    return function != nullptr ? function(deviceNr_i) : 0;
}

void KMRLEACommunication::KillTransportDriver()
{
    int32_t code = 0;
    // When the function cannot be found, only the log line from _Lookup records it.
    if (auto function = _As<KillFn>(_Lookup(m_pTransportLibrary, m_strTransportName, "TrKillTransportDriver", code)))
        function();
}

// The fourth argument is not used; the library is always called in synchronous mode. error_o holds
// the lookup code on a failed lookup, otherwise whatever the library writes to it.
const unsigned char* KMRLEACommunication::TransferBytes(const KMRString& text_i, int32_t timeoutA_i, int32_t timeoutB_i,
                                                        int32_t, int32_t& error_o, uint32_t& size_o)
{
    size_o = 0;
    error_o = 0;
    auto function = _As<TransferFn>(_Lookup(m_pTransportLibrary, m_strTransportName, "TrAnsferData", error_o));
    if (function == nullptr)
        return nullptr;
    int32_t length = 0;
    const char* answer = function(text_i.GetString(), text_i.GetLength(), timeoutA_i, timeoutB_i,
                                  KMR_LEA_MODE_SYNCHRONOUS, &error_o, &length);
    if (answer == nullptr)
        return nullptr;
    // A zero or negative length from the library gives size 0.
    size_o = length > 0 ? static_cast<uint32_t>(length) : 0;
    return reinterpret_cast<const unsigned char*>(answer);
}

void KMRLEACommunication::TransferText(const KMRString& text_i, int32_t timeoutA_i, int32_t timeoutB_i, int32_t flag_i,
                                       int32_t& error_o, KMRString& answer_o)
{
    uint32_t size = 0;
    const unsigned char* answer = TransferBytes(text_i, timeoutA_i, timeoutB_i, flag_i, error_o, size);
    // The text ends at its first NUL, and never beyond what the library reported.
    const void* end = answer != nullptr ? std::memchr(answer, 0, size) : nullptr;
    // Example: size 10 with a NUL at offset 4 gives length 4; with no NUL the length is 10.
    const std::size_t length =
        end != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - answer) : size;
    // A null answer gives an empty string.
    answer_o =
        answer != nullptr ? KMRString(reinterpret_cast<const char*>(answer), static_cast<int>(length)) : KMRString();
}

int32_t KMRLEACommunication::UploadFile(const KMRString& first_i, const KMRString& second_i)
{
    int32_t code = 0;
    auto function = _As<WriteFileFn>(_Lookup(m_pTransportLibrary, m_strTransportName, "TrWriteFile", code));
    // second_i goes first and first_i second, followed by 0 and synchronous mode; a failed lookup
    // answers the error code itself.
    return function != nullptr ? function(second_i.GetString(), first_i.GetString(), 0, KMR_LEA_MODE_SYNCHRONOUS)
                               : code;
}

int32_t KMRLEACommunication::DownloadFile(const KMRString& first_i, const KMRString& second_i)
{
    int32_t code = 0;
    auto function = _As<ReadFileFn>(_Lookup(m_pFileLibrary, m_strFileName, "FsReadFile", code));
    // Calls into the file library, not the transport library, with 1 as the third argument; a
    // failed lookup answers the error code.
    return function != nullptr ? function(first_i.GetString(), second_i.GetString(), 1) : code;
}

int32_t KMRLEACommunication::DeleteFiles(const KMRString& first_i, const KMRString& second_i)
{
    int32_t code = 0;
    auto function = _As<DeleteFilesFn>(_Lookup(m_pFileLibrary, m_strFileName, "FsDeleteFiles", code));
    // Same pattern as DownloadFile: the file library, 1 as the third argument, and the error code
    // on a failed lookup.
    return function != nullptr ? function(first_i.GetString(), second_i.GetString(), 1) : code;
}
