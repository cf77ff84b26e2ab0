// Errors of the picture layer, and where errors go that cannot be raised (destructors).
#pragma once

#include <functional>
#include <string>

#include "components/core/exceptions.h"

namespace sv {

inline constexpr const char* SUnmatchedReferenceCounting = "Unmatched reference counting.";
inline constexpr const char* SUnpairedEndUpdate = "Unpaired TThreadPersistent.EndUpdate";
inline constexpr const char* SInpropriateBackend = "Inpropriate Backend";
inline constexpr const char* SInvalidSrcRect = "Invalid SrcRect";
// The class library's list error for a missing item; %s is the address in hexadecimal.
inline constexpr const char* SItemNotFound = "Élément de liste introuvable ($%s)";

// Unknown picture format or extension (the class library's text).
inline constexpr const char* SUnknownExtension = "Extension de fichier graphique inconnue (%s)";
inline constexpr const char* SInvalidBitmap = "Image bitmap incorrecte";

class EPx32Error : public Exception
{
public:
    using Exception::Exception;
};

using EPx32AssertionFailed = EAssertionFailed;

class EPx32ListError : public EPx32Error
{
public:
    using EPx32Error::EPx32Error;
};

// A picture that cannot be read or written (bad header, unsupported format, size out of bounds).
class EInvalidGraphic : public EPx32Error
{
public:
    using EPx32Error::EPx32Error;
};

// Destructors must not raise; what they would have raised goes here. Default: standard error.
using TErrorReporter = std::function<void(const std::string& message)>;
void SetErrorReporter(TErrorReporter reporter);
void ReportError(const std::string& message);

} // namespace sv
