// The application's way into an audio file: create, set the name, open, use the reader,
// close, per operation. The name picks the format by the façade's ordered mask list; a name
// that matches no mask, or a format without a reader here, opens as false.
#pragma once

#include "audio/audio_file.h"
#include "components/core/types.h"

#include <cstdint>
#include <memory>

namespace sv {

class TAudioFileHandle
{
public:
    TAudioFileHandle() = default;
    ~TAudioFileHandle() { Close(); }
    TAudioFileHandle(const TAudioFileHandle&) = delete;
    TAudioFileHandle& operator=(const TAudioFileHandle&) = delete;

    // Ignored while open.
    void SetFileName(const WideString& fileName);
    // True when open (already or now); false when no format reads the name; raises what the
    // format's reader raises when the file cannot be read.
    bool Open();
    bool Close();

    bool Opened() const { return decoder_ != nullptr; }
    TAbstractAudioFile* Decoder() const { return decoder_.get(); }
    const WideString& FileName() const { return fileName_; }
    std::uint8_t FileType() const { return fileType_; }

private:
    WideString fileName_;
    std::uint8_t fileType_ = aftUnknown;
    std::unique_ptr<TAbstractAudioFile> decoder_;
};

// File-type code of a name by the mask list ("*.wav", "*.mp[123]", "*.wma", "*.asf", "*.ogg",
// "*.ape", "*.ac3", "*.mpc", "*.flac"), letters compared without regard to case.
std::uint8_t AudioFileTypeOfName(const WideString& fileName);

} // namespace sv
