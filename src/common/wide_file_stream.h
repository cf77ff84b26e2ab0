// TWFileStream: the file stream every tag reader and writer opens, by wide path.
#pragma once

#include "components/core/handle_stream.h"
#include "components/core/types.h"

#include <cstdint>

namespace sv {

class TWFileStream : public THandleStream
{
public:
    // mode fmCreate creates or truncates the file for reading and writing; on failure
    // EFCreateError "Impossible de créer le fichier %s". Any other mode opens an existing
    // file; on failure EFOpenError "Impossible d'ouvrir le fichier %s".
    TWFileStream(const WideString& path, std::uint16_t mode);
    // rights must be 0 (EAssertionFailed "Wrong rights" otherwise).
    TWFileStream(const WideString& path, std::uint32_t rights, std::uint16_t mode);
    ~TWFileStream() override;

    const WideString& FileName() const { return fileName_; }

private:
    WideString fileName_;
};

} // namespace sv
