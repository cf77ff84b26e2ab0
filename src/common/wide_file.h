// File functions on wide (UTF-16) paths and the path-part functions the libraries and the
// application use.
//
// A wide path becomes the file system's bytes as UTF-8. The long-path prefixes "\\?\" and
// "\\?\UNC\" mean nothing here: they are accepted and dropped ("\\?\UNC\" gives back the two
// leading slashes it stood for). Paths are split on "/" only. None of these functions raises:
// they answer kInvalidHandle, false, 0 or empty text.
#pragma once

#include "components/core/handle_stream.h"
#include "components/core/types.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace sv {

// Access, sharing, disposition and attribute values of WideFileCreate, as callers know them.
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kFileAttributeHidden = 0x02;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;

// The file system's bytes for a wide path (prefixes dropped, UTF-8).
std::string WidePathToNative(const WideString& path);

// An existing file opened by a mode word (fmOpenRead ... | fmShare...); kInvalidHandle when
// the path is empty, the mode invalid or the open fails.
int WideFileOpen(const WideString& path, std::uint16_t mode);
// Opens or creates a file the way the access and disposition values ask; the sharing,
// security, flag and template arguments have no counterpart here and are ignored.
int WideFileCreate(const WideString& path, std::uint32_t access, std::uint32_t share = 0,
                   const void* security = nullptr, std::uint32_t disposition = kOpenExisting,
                   std::uint32_t flags = kFileAttributeNormal, int templateFile = kInvalidHandle);
bool WideCreateDir(const WideString& path);

struct TWideFindData
{
    std::uint32_t Attributes = 0;
    std::int64_t FileSize = 0;
    std::time_t LastWriteTime = 0;
    WideString FileName; // name only, without the folder
};

struct WideFindState;
using WideFindHandle = WideFindState*;

// Searches a folder for names matching the last part of path ("*" and "?" wildcards; "*.*"
// matches every name). nullptr when nothing matches. Close every non-null handle.
WideFindHandle WideFindFirst(const WideString& path, TWideFindData& data);
bool WideFindNext(WideFindHandle handle, TWideFindData& data);
void WideFindClose(WideFindHandle handle);

// An entry that is not a folder exists at path.
bool WideFileExists(const WideString& path);
// A folder exists at path; a path written with a final "/" is not found ("/" itself is).
bool WideDirectoryExists(const WideString& path);

// Path parts; the separator is "/".
WideString WideIncludeTrailingBackslash(const WideString& path);
WideString WideExcludeTrailingBackslash(const WideString& path);
WideString WideExtractFileName(const WideString& path);
WideString WideExtractFileDir(const WideString& path);
WideString WideExtractFileExt(const WideString& path, bool dropDot = false);
WideString WideExtractFileNameNoExt(const WideString& path);

// Size of the file at path (UTF-8 bytes); 0 when there is none or it is a folder.
std::int64_t GetFileSize64(const std::string& path);

} // namespace sv
