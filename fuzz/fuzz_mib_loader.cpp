// Fuzz target: arbitrary MIB description files through the MIB store's loader.
#include <KMRComm/KMRMIBObjectManager.h>

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data_i, size_t size_i)
{
    // The process id in the name keeps parallel fuzzing processes off each other's file. Because
    // the string is static, the name is built once.
    static const std::string path = "/tmp/fuzz_mib_loader-" + std::to_string(::getpid()) + ".xml";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data_i, 1, size_i, file);
    std::fclose(file);
    auto* store = MibObjectManagement::KMRMIBObjectManager::GetInstance();
    // The sorted OID vector is written to /dev/null, so nothing is kept on disk.
    store->SetSortedOIDVectorFilename("/dev/null");
    store->Load(path.c_str());
    store->CreateSortedOIDVectorForGetNextRequests();
    // Destroying the singleton drops everything this input loaded before the next run.
    MibObjectManagement::KMRMIBObjectManager::DestroyInstance();
    return 0;
}
