/*
 * Turns errno values into exceptions. SysErrorMessage fetches the system's text for a code,
 * MakeOSError formats that text into an EOSError, and RaiseLastOSError throws it. ECoreWin32Error
 * keeps the code and the system text beside its formatted message.
 */
#include "components/core/exceptions.h"

#include "components/core/text_format.h"

#include <cerrno>
#include <cstring>

namespace sv {

std::string SysErrorMessage(int errorCode)
{
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

EOSError MakeOSError(int errorCode)
{
    // Code 0 gets the generic unknown-error text, with no system message.
    if (errorCode == 0) return EOSError(0, SUnkOSError);
    return EOSError(errorCode, FormatText(SOSError, errorCode, SysErrorMessage(errorCode).c_str()));
}

void RaiseLastOSError(int errorCode)
{
    throw MakeOSError(errorCode);
}

void RaiseLastOSError()
{
    RaiseLastOSError(errno);
}

// Reads errno when the constructor runs, so it must be called before any other call can change
// errno.
ECoreWin32Error::ECoreWin32Error(const std::string& text) : ECoreWin32Error(errno, text) {}

ECoreWin32Error::ECoreWin32Error(int errorCode, const std::string& text)
    : ECoreError(FormatText(SWin32Error, SysErrorMessage(errorCode).c_str(), static_cast<unsigned>(errorCode),
                            "\r\n", text.c_str())),
      lastError_(errorCode), lastErrorMsg_(SysErrorMessage(errorCode))
{
}

} // namespace sv
