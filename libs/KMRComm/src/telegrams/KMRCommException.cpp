// KMRCommException: the communication exception's type table and error texts.
#include <KMRComm/KMRCommException.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace
{
// Returns a new[] copy that includes the terminating NUL; the caller owns it and frees it with
// delete[].
char* Duplicate(const std::string& text_i)
{
    char* copy = new char[text_i.size() + 1];
    std::memcpy(copy, text_i.c_str(), text_i.size() + 1);
    return copy;
}
} // namespace

KMRCommException::KMRCommException(const char* sourceFile_i, int line_i, const char* where_i, const char* details_i,
                                   const char* userText_i, const char* title_i)
    : KMRException(sourceFile_i, line_i, where_i, details_i, userText_i, title_i)
{
}

KMRCommException::KMRCommException(const char* sourceFile_i, int line_i, const char* where_i, char* details_i,
                                   const char* userText_i, const char* title_i)
    : KMRException(sourceFile_i, line_i, where_i, details_i, userText_i, title_i)
{
}

const char* KMRCommException::GetUserTextFromType(KMRCommExceptionType type_i)
{
    // Only the socket type has its own text; every other type gets the generic one, and the title
    // follows the same split.
    if (type_i == KMR_COMM_EXC_SOCKET)
        return "A socket error occurred.";
    return "An unexpected error occurred.";
}

const char* KMRCommException::GetTitleFromType(KMRCommExceptionType type_i)
{
    if (type_i == KMR_COMM_EXC_SOCKET)
        return "Socket";
    return "Software";
}

char* KMRCommException::GetWin32StatusDetails(const char* prefix_i)
{
    // errno is read first, before the string operations below can change it.
    const auto error = static_cast<uint32_t>(errno);
    // A null prefix counts as empty, giving ": " followed by the system message.
    std::string text = prefix_i != nullptr ? prefix_i : "";
    text += ": ";
    text += GetLastErrorMessage(error);
    return Duplicate(text);
}

char* KMRCommException::GetWinSocketStatusDetails(const char* prefix_i)
{
    return GetWin32StatusDetails(prefix_i);
}

// Like the overload with a prefix, but the result holds only the system message, without prefix or
// separator.
char* KMRCommException::GetWinSocketStatusDetails()
{
    return Duplicate(GetLastErrorMessage(static_cast<uint32_t>(errno)));
}
