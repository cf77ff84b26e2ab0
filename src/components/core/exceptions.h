// The exception root of the libraries and the class library's own exceptions.
//
// Every library error derives from sv::Exception, which carries a UTF-8 message. The class
// library's texts are French in this build and are kept exactly as users and logs know them.
#pragma once

#include <exception>
#include <string>

namespace sv {

// Texts of the class library (French build).
inline constexpr const char* SReadError = "Erreur de lecture du flux";
inline constexpr const char* SWriteError = "Erreur d'écriture du flux";
inline constexpr const char* SFCreateError = "Impossible de créer le fichier %s";
inline constexpr const char* SFOpenError = "Impossible d'ouvrir le fichier %s";
inline constexpr const char* SOSError = "Erreur système.  Code : %d.\r\n%s";
inline constexpr const char* SUnkOSError = "Un appel à une fonction du système d'exploitation a échoué";
inline constexpr const char* SResNotFound = "Ressource %s introuvable";
inline constexpr const char* SListIndexError = "Indice de liste hors limites (%d)";
inline constexpr const char* SSortedListError = "Opération non autorisée dans une liste ordonnée";
inline constexpr const char* SDuplicateString = "La liste de chaînes n'autorise pas les doublons";
inline constexpr const char* SMemoryStreamError = "Mémoire insuffisante lors de l'expansion du flux mémoire";
inline constexpr const char* SCantWriteResourceStreamError =
    "Impossible d'écrire dans un flux de ressource en lecture seule";
// Text of the core library (English, as the library writes it).
inline constexpr const char* SWin32Error = "Win32 error: %s (%u)%s%s";

class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class EStreamError : public Exception
{
public:
    using Exception::Exception;
};

class EReadError : public EStreamError
{
public:
    EReadError() : EStreamError(SReadError) {}
    using EStreamError::EStreamError;
};

class EWriteError : public EStreamError
{
public:
    EWriteError() : EStreamError(SWriteError) {}
    using EStreamError::EStreamError;
};

// Raised when a file stream cannot create or open its file; the message names the path.
class EFCreateError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};

class EFOpenError : public EStreamError
{
public:
    using EStreamError::EStreamError;
};

// An operating-system call failed; ErrorCode() is the errno value (0 when unknown).
class EOSError : public Exception
{
public:
    EOSError(int errorCode, std::string message) : Exception(std::move(message)), errorCode_(errorCode) {}
    int ErrorCode() const noexcept { return errorCode_; }

private:
    int errorCode_;
};

class EResNotFound : public Exception
{
public:
    using Exception::Exception;
};

class EStringListError : public Exception
{
public:
    using Exception::Exception;
};

class EAssertionFailed : public Exception
{
public:
    using Exception::Exception;
};

// Base of the core library's own errors.
class ECoreError : public Exception
{
public:
    using Exception::Exception;
};

class ECoreInternalError : public ECoreError
{
public:
    using ECoreError::ECoreError;
};

class ECoreStringConversionError : public ECoreError
{
public:
    using ECoreError::ECoreError;
};

// A failed system call inside the core library: carries the error number and its text;
// the message is "Win32 error: <system text> (<code>)" + CR LF + the caller's text.
class ECoreWin32Error : public ECoreError
{
public:
    // Takes the current errno.
    explicit ECoreWin32Error(const std::string& text);
    ECoreWin32Error(int errorCode, const std::string& text);
    int LastError() const noexcept { return lastError_; }
    const std::string& LastErrorMsg() const noexcept { return lastErrorMsg_; }

private:
    int lastError_;
    std::string lastErrorMsg_;
};

// The system's text for an error number.
std::string SysErrorMessage(int errorCode);

// The class library's operating-system error for an error number: "Erreur système.  Code : %d."
// CR LF and the system text, or the generic text for code 0.
EOSError MakeOSError(int errorCode);
[[noreturn]] void RaiseLastOSError(int errorCode);
[[noreturn]] void RaiseLastOSError(); // errno

} // namespace sv
