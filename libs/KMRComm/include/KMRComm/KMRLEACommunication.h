// KMRLEACommunication: the process's hold on the outside LEA transport and file libraries.
#pragma once

#include <KMRComm/KMRCommExport.h>

#include <KMRBase/KMRString.h>
#include <KMRLogging/KMRLogger.h>

#include <cstdint>
#include <string>

// Loads the transport library and then the file library (KMRLEALibraries.h) and calls
// their functions, each looked up by name at every call. A library that cannot be loaded,
// or a function it lacks, is logged at error level and the call answers the failure value
// of its operation (see each one) without calling anything: ERROR_MOD_NOT_FOUND for a
// missing library, ERROR_PROC_NOT_FOUND for a missing function.
//
// Thread safety: no lock is taken; concurrent calls reach the outside libraries
// concurrently (their contract allows it).
class KMRComm_API KMRLEACommunication
{
public:
    static constexpr int32_t ERROR_MOD_NOT_FOUND = 126;
    static constexpr int32_t ERROR_PROC_NOT_FOUND = 127;

    // The process-wide instance with the libraries KMR_LEA_TRANSPORT_LIBRARY and
    // KMR_LEA_FILE_LIBRARY, created on first use and never destroyed.
    static KMRLEACommunication* GetInstance();

    // Loads the libraries KMR_LEA_TRANSPORT_LIBRARY and KMR_LEA_FILE_LIBRARY.
    KMRLEACommunication();
    // Loads lib<transportLibrary_i>.so and lib<fileLibrary_i>.so (bare names; a name with a
    // slash is refused). A failure is logged and leaves that library missing.
    KMRLEACommunication(const std::string& transportLibrary_i, const std::string& fileLibrary_i);
    KMRLEACommunication(const KMRLEACommunication&) = delete;
    KMRLEACommunication& operator=(const KMRLEACommunication&) = delete;
    // Unloads both libraries.
    virtual ~KMRLEACommunication();

    // TrInitTransportDriver; greater than 0 is success. -ERROR_MOD_NOT_FOUND or
    // -ERROR_PROC_NOT_FOUND when it cannot be called.
    virtual int32_t InitTransportDriver(const KMRString& file_i);
    // TrSetDevice; 0 when it cannot be called.
    virtual int32_t SetDevice(uint32_t deviceNr_i);
    // TrKillTransportDriver, when it can be called.
    virtual void KillTransportDriver();
    // TrAnsferData with the text, its length, the time-outs and KMR_LEA_MODE_SYNCHRONOUS
    // (flag_i is not passed on). answer_o receives the answer text: its bytes up to the
    // first NUL, never more than the library reported. error_o receives the library's
    // error (0: none), or one of the codes above with an empty answer.
    virtual void TransferText(const KMRString& text_i, int32_t timeoutA_i, int32_t timeoutB_i, int32_t flag_i,
                              int32_t& error_o, KMRString& answer_o);
    // The same call for a binary answer: answers the library's buffer (valid until this
    // thread's next transfer; null when there is none) and in size_o its length as the
    // library reported it (0 without a buffer).
    virtual const unsigned char* TransferBytes(const KMRString& text_i, int32_t timeoutA_i, int32_t timeoutB_i,
                                               int32_t flag_i, int32_t& error_o, uint32_t& size_o);
    // TrWriteFile(second_i, first_i, 0, KMR_LEA_MODE_SYNCHRONOUS): 0 is success.
    virtual int32_t UploadFile(const KMRString& first_i, const KMRString& second_i);
    // FsReadFile(first_i, second_i, 1): 1 is success.
    virtual int32_t DownloadFile(const KMRString& first_i, const KMRString& second_i);
    // FsDeleteFiles(first_i, second_i, 1): 1 is success.
    virtual int32_t DeleteFiles(const KMRString& first_i, const KMRString& second_i);

    bool IsTransportLibraryLoaded() const { return m_pTransportLibrary != nullptr; }
    bool IsFileLibraryLoaded() const { return m_pFileLibrary != nullptr; }
    // The file each library was loaded from; empty when it was not loaded.
    const std::string& GetTransportLibraryPath() const { return m_strTransportPath; }
    const std::string& GetFileLibraryPath() const { return m_strFilePath; }

private:
    // The function's address, or null with code_o set (and the failure logged).
    void* _Lookup(void* library_i, const std::string& libraryName_i, const char* function_i, int32_t& code_o);

    void* m_pTransportLibrary = nullptr;
    void* m_pFileLibrary = nullptr;
    std::string m_strTransportName;
    std::string m_strFileName;
    std::string m_strTransportPath;
    std::string m_strFilePath;
    KMRLogger m_Logger;
};
