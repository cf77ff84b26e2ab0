/*
 * Opens the file behind a TWFileStream by wide path and closes it when the stream is destroyed.
 * fmCreate goes to WideFileCreate with read and write access and create-always; any other mode
 * goes to WideFileOpen. A negative handle becomes the matching exception.
 */
#include "common/wide_file_stream.h"

#include "common/wide_file.h"
#include "components/core/exceptions.h"
#include "components/core/path_text.h"
#include "components/core/text_format.h"

#include <unistd.h>

namespace sv {

TWFileStream::TWFileStream(const WideString& path, std::uint16_t mode) : TWFileStream(path, 0, mode) {}

TWFileStream::TWFileStream(const WideString& path, std::uint32_t rights, std::uint16_t mode)
    : THandleStream(kInvalidHandle), fileName_(path)
{
    if (rights != 0) throw EAssertionFailed("Wrong rights");
    if (mode == fmCreate) {
        handle_ = WideFileCreate(path, kGenericRead | kGenericWrite, 0, nullptr, kCreateAlways);
        if (handle_ < 0) throw EFCreateError(FormatText(SFCreateError, WidePathToUtf8(path).c_str()));
    } else {
        handle_ = WideFileOpen(path, mode);
        if (handle_ < 0) throw EFOpenError(FormatText(SFOpenError, WidePathToUtf8(path).c_str()));
    }
}

TWFileStream::~TWFileStream()
{
    // A negative handle means no file was opened, so there is nothing to close.
    if (handle_ >= 0) ::close(handle_);
}

} // namespace sv
