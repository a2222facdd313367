// FMFdlLibrary: an FDL driver library loaded by name, with its fifteen functions.
#pragma once

#include <fieldmaster/fdldriver.h>

#include <string>

// Searches lib<name>.so in $KMR_FDL_PATH, then beside the library that holds this code, then
// on the system path, and looks up every function by name. A library that lacks one of them
// is unloaded again.
// Thread safety: not locked; the owner serialises Load, Unload and the calls.
class FMFdlLibrary
{
public:
    struct Functions
    {
        FDLOpenFdl OpenFdl = nullptr;
        FDLCloseFdl CloseFdl = nullptr;
        FDLActivateSap ActivateSap = nullptr;
        FDLDeactivateSap DeactivateSap = nullptr;
        FDLSendSrd SendSrd = nullptr;
        FDLSendSrdRetrySelect SendSrdRetrySelect = nullptr;
        FDLSendSdn SendSdn = nullptr;
        FDLSendStatusRequest SendStatusRequest = nullptr;
        FDLFDLSetDispatchMessage FDLSetDispatchMessage = nullptr;
        FDLFDLSethWnd FDLSethWnd = nullptr;
        FDLGetFdlLsa GetFdlLsa = nullptr;
        FDLParamConverter ParamConverter = nullptr;
        FDLSendConvertCom SendConvertCom = nullptr;
        FDLGetFDLType GetFDLType = nullptr;
        FDLSetReceiveTimeout SetReceiveTimeout = nullptr;
    };

    FMFdlLibrary() = default;
    FMFdlLibrary(const FMFdlLibrary&) = delete;
    FMFdlLibrary& operator=(const FMFdlLibrary&) = delete;
    ~FMFdlLibrary() { Unload(); }

    // Loads lib<name_i>.so; false when it is not found or lacks a function (nothing stays loaded).
    bool Load(const std::string& name_i);
    void Unload();
    bool IsLoaded() const { return m_pHandle != nullptr; }
    const Functions& Get() const { return m_functions; }
    // The file the library was loaded from; empty when none.
    const std::string& GetPath() const { return m_strPath; }

private:
    bool _Resolve();

    void* m_pHandle = nullptr;
    Functions m_functions;
    std::string m_strPath;
};
