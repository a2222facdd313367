// FMFdlLibrary: loads an FDL driver library by name and resolves its functions.
#include "FMFdlLibrary.h"

#include <cstdlib>
#include <dlfcn.h>

namespace
{
// The directory of the shared object that holds this function (libfieldmaster), with a slash.
std::string _OwnDirectory()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&_OwnDirectory), &info) == 0 || info.dli_fname == nullptr)
    {
        return {};
    }
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

template <typename T> bool _Lookup(void* handle_i, const char* name_i, T& function_o)
{
    function_o = reinterpret_cast<T>(::dlsym(handle_i, name_i));
    return function_o != nullptr;
}
} // namespace

bool FMFdlLibrary::Load(const std::string& name_i)
{
    Unload();
    // A name with a slash could load any file; the driver name is a bare library name.
    if (name_i.empty() || name_i.find('/') != std::string::npos)
    {
        return false;
    }
    const std::string file = "lib" + name_i + ".so";
    std::string candidates[3];
    std::size_t count = 0;
    if (const char* dir = std::getenv("KMR_FDL_PATH"); dir != nullptr && *dir != '\0')
    {
        std::string path = dir;
        if (path.back() != '/')
        {
            path += '/';
        }
        candidates[count++] = path + file;
    }
    if (const std::string own = _OwnDirectory(); !own.empty())
    {
        candidates[count++] = own + file;
    }
    candidates[count++] = file; // the system path
    for (std::size_t i = 0; i < count && m_pHandle == nullptr; ++i)
    {
        m_pHandle = ::dlopen(candidates[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_pHandle != nullptr)
        {
            m_strPath = candidates[i];
        }
    }
    if (m_pHandle == nullptr)
    {
        return false;
    }
    if (!_Resolve())
    {
        Unload();
        return false;
    }
    return true;
}

bool FMFdlLibrary::_Resolve()
{
    Functions& f = m_functions;
    // The order in which the functions are looked up, as the drivers document them.
    return _Lookup(m_pHandle, "OpenFdl", f.OpenFdl) && _Lookup(m_pHandle, "CloseFdl", f.CloseFdl) &&
           _Lookup(m_pHandle, "ActivateSap", f.ActivateSap) && _Lookup(m_pHandle, "DeactivateSap", f.DeactivateSap) &&
           _Lookup(m_pHandle, "SendSrd", f.SendSrd) && _Lookup(m_pHandle, "SendSrdRetrySelect", f.SendSrdRetrySelect) &&
           _Lookup(m_pHandle, "SendSdn", f.SendSdn) && _Lookup(m_pHandle, "SendStatusRequest", f.SendStatusRequest) &&
           _Lookup(m_pHandle, "FDLSetDispatchMessage", f.FDLSetDispatchMessage) &&
           _Lookup(m_pHandle, "FDLSethWnd", f.FDLSethWnd) && _Lookup(m_pHandle, "GetFdlLsa", f.GetFdlLsa) &&
           _Lookup(m_pHandle, "ParamConverter", f.ParamConverter) &&
           _Lookup(m_pHandle, "SendConvertCom", f.SendConvertCom) && _Lookup(m_pHandle, "GetFDLType", f.GetFDLType) &&
           _Lookup(m_pHandle, "SetReceiveTimeout", f.SetReceiveTimeout);
}

void FMFdlLibrary::Unload()
{
    if (m_pHandle != nullptr)
    {
        ::dlclose(m_pHandle);
        m_pHandle = nullptr;
    }
    m_functions = Functions{};
    m_strPath.clear();
}
