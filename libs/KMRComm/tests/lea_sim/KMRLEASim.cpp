// Simulated LEA transport and file libraries: a device whose file system is a local
// directory, scripted text answers, a call log and settable results for the tests.
//
// Built several times: with KMR_LEA_SIM_TRANSPORT it exports the transport functions, with
// KMR_LEA_SIM_FILES the file functions; KMR_LEA_SIM_PARTIAL leaves out TrAnsferData and
// TrWriteFile (a library that lacks functions). Each build has its own state and exports
// the control functions KmrLeaSim*.
#include <KMRComm/KMRLEALibraries.h>

#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define KMR_LEA_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
namespace fs = std::filesystem;

struct Answer
{
    std::string bytes;
    int32_t error = 0;
};

struct State
{
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<std::string, int32_t> results;
    std::map<std::string, Answer> answers;
    std::string deviceDirectory;
};

State& _State()
{
    static State state;
    return state;
}

// Logs the call; answers the result a test set for the function, or fallback_i.
int32_t _Call(const char* function_i, const std::string& arguments_i, int32_t fallback_i, bool& overridden_o)
{
    State& state = _State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.calls.push_back(std::string(function_i) + "(" + arguments_i + ")");
    const auto found = state.results.find(function_i);
    overridden_o = found != state.results.end();
    return overridden_o ? found->second : fallback_i;
}

[[maybe_unused]] std::string _DeviceDirectory()
{
    State& state = _State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.deviceDirectory;
}

// Copies from_i (from byte offset_i on) to to_i. 0, or 2 when the source is missing, 5 when
// the target cannot be written.
[[maybe_unused]] int32_t _Copy(const fs::path& from_i, const fs::path& to_i, int32_t offset_i)
{
    std::ifstream in(from_i, std::ios::binary);
    if (!in)
        return 2;
    in.seekg(offset_i);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(to_i, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return 5;
    return 0;
}
} // namespace

// ---- control functions for the tests ----

// Forgets calls, results and answers (the device directory stays).
KMR_LEA_SIM_EXPORT void KmrLeaSimReset(void)
{
    State& state = _State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.calls.clear();
    state.results.clear();
    state.answers.clear();
}

// Forgets the calls logged so far.
KMR_LEA_SIM_EXPORT void KmrLeaSimClearCalls(void)
{
    State& state = _State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.calls.clear();
}

// From now on the named function answers value_i without doing anything else.
KMR_LEA_SIM_EXPORT void KmrLeaSimSetResult(const char* function_i, int32_t value_i)
{
    State& state = _State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.results[function_i] = value_i;
}

// TrAnsferData answers the text text_i with length_i bytes of answer_i and error_i. Texts
// without an answer get "OT" and 0.
KMR_LEA_SIM_EXPORT void KmrLeaSimSetAnswer(const char* text_i, const char* answer_i, int32_t length_i, int32_t error_i)
{
    State& state = _State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.answers[text_i] = Answer{std::string(answer_i, static_cast<std::size_t>(length_i)), error_i};
}

// The directory that stands for the device's file system.
KMR_LEA_SIM_EXPORT void KmrLeaSimSetDeviceDirectory(const char* directory_i)
{
    State& state = _State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.deviceDirectory = directory_i;
}

// The calls so far, one per line "Function(arguments)"; answers the length of the whole
// text and copies what fits (with a NUL) into buffer_o.
KMR_LEA_SIM_EXPORT int32_t KmrLeaSimCallLog(char* buffer_o, int32_t size_i)
{
    State& state = _State();
    std::lock_guard<std::mutex> guard(state.lock);
    std::string text;
    for (const std::string& call : state.calls)
        text += call + "\n";
    if (buffer_o != nullptr && size_i > 0)
    {
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size_i - 1));
        std::memcpy(buffer_o, text.data(), n);
        buffer_o[n] = '\0';
    }
    return static_cast<int32_t>(text.size());
}

#ifdef KMR_LEA_SIM_TRANSPORT
KMR_LEA_SIM_EXPORT int32_t TrInitTransportDriver(const char* configurationFile)
{
    bool overridden = false;
    return _Call("TrInitTransportDriver", configurationFile, 1, overridden);
}

KMR_LEA_SIM_EXPORT int32_t TrSetDevice(uint32_t deviceNr)
{
    bool overridden = false;
    return _Call("TrSetDevice", std::to_string(deviceNr), 1, overridden);
}

KMR_LEA_SIM_EXPORT int32_t TrKillTransportDriver(void)
{
    bool overridden = false;
    _Call("TrKillTransportDriver", "", 0, overridden);
    return 0;
}

#ifndef KMR_LEA_SIM_PARTIAL
KMR_LEA_SIM_EXPORT const char* TrAnsferData(const char* text, int32_t textLength, int32_t timeoutConnect,
                                            int32_t timeoutAnswer, int32_t mode, int32_t* error, int32_t* answerLength)
{
    const std::string command(text, static_cast<std::size_t>(textLength));
    bool overridden = false;
    _Call("TrAnsferData",
          command + "," + std::to_string(timeoutConnect) + "," + std::to_string(timeoutAnswer) + "," +
              std::to_string(mode),
          0, overridden);
    // The answer lives until this thread's next transfer, as the interface promises.
    thread_local std::string answer;
    Answer scripted{"OT", 0};
    {
        State& state = _State();
        std::lock_guard<std::mutex> guard(state.lock);
        if (const auto found = state.answers.find(command); found != state.answers.end())
            scripted = found->second;
    }
    answer = scripted.bytes;
    *error = scripted.error;
    *answerLength = static_cast<int32_t>(answer.size());
    return answer.c_str();
}

KMR_LEA_SIM_EXPORT int32_t TrWriteFile(const char* target, const char* source, int32_t offset, int32_t mode)
{
    bool overridden = false;
    const int32_t result = _Call(
        "TrWriteFile", std::string(target) + "," + source + "," + std::to_string(offset) + "," + std::to_string(mode),
        0, overridden);
    if (overridden)
        return result;
    return _Copy(source, fs::path(_DeviceDirectory()) / target, offset);
}
#endif
#endif

#ifdef KMR_LEA_SIM_FILES
KMR_LEA_SIM_EXPORT int32_t FsReadFile(const char* source, const char* target, int32_t overwrite)
{
    bool overridden = false;
    const int32_t result =
        _Call("FsReadFile", std::string(source) + "," + target + "," + std::to_string(overwrite), 1, overridden);
    if (overridden)
        return result;
    if (overwrite != 1 && fs::exists(target))
        return 80;
    const int32_t error = _Copy(fs::path(_DeviceDirectory()) / source, target, 0);
    return error == 0 ? 1 : error;
}

KMR_LEA_SIM_EXPORT int32_t FsDeleteFiles(const char* directory, const char* pattern, int32_t quiet)
{
    bool overridden = false;
    const int32_t result =
        _Call("FsDeleteFiles", std::string(directory) + "," + pattern + "," + std::to_string(quiet), 1, overridden);
    if (overridden)
        return result;
    std::error_code error;
    const fs::path folder = fs::path(_DeviceDirectory()) / directory;
    if (!fs::is_directory(folder, error))
        return 3;
    for (const auto& entry : fs::directory_iterator(folder, error))
    {
        if (entry.is_regular_file() && ::fnmatch(pattern, entry.path().filename().c_str(), 0) == 0)
            fs::remove(entry.path(), error);
    }
    return 1;
}
#endif
