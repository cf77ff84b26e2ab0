// TStorefile: a file of tagged records, the container behind the language packs. A signature,
// a record count, then records framed by a leading size and a trailing length so that a reader
// can walk them in both directions. Records are only ever appended.
//
// Every size read from the file is checked against the file's length before it is used: a
// damaged or foreign file raises EStorefileError with the offending offset, never a read past
// the end or an allocation the file cannot back.
#pragma once

#include "components/core/exceptions.h"

#include <cstdint>
#include <string>

namespace sv {

class EStorefileError : public Exception
{
public:
    using Exception::Exception;
};

inline constexpr const char* SStorefileReadOnly = "Attempt to write a data while in ReadOnly mode";

class TStorefile
{
public:
    TStorefile() = default;
    ~TStorefile();
    TStorefile(const TStorefile&) = delete;
    TStorefile& operator=(const TStorefile&) = delete;

    const std::string& Signature() const { return signature_; }
    void SetSignature(std::string signature) { signature_ = std::move(signature); }
    // Made absolute at opening when it has no folder part.
    const std::string& Filename() const { return filename_; }
    void SetFilename(std::string filename) { filename_ = std::move(filename); }
    // True when reading only was asked for or the file could only be opened for reading.
    bool GetReadOnly() const { return readOnly_ || openedReadOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

    // Opens or creates the file; see Opened() for the result. A file that is missing and
    // cannot be created, or whose signature differs, leaves the container closed. A record
    // count that is negative raises EStorefileError.
    void Open();
    // Writes the record count back and closes the file.
    void Close();
    // Deletes the file; an open container is opened again on a new empty file.
    void Erase();
    bool Opened() const { return opened_; }

    int Count() const { return fd_ >= 0 ? count_ : 0; }
    int Index() const { return index_; }
    bool Eof() const { return fd_ < 0 || position_ == end_; }
    bool First();
    bool Last();
    bool Next();
    bool Prev();
    void GoTo(int index);

    // Payload length of the current record; 0 at the end.
    std::int32_t PayloadSize();

    // Reads the current record; n is the capacity on entry (negative: the whole payload) and
    // the number of bytes copied on return. Returns the record's tag; 0 at the end.
    std::int32_t ReadBuffer(void* buffer, std::int32_t& n, bool advance);
    std::int32_t ReadString(std::string& s, bool advance);
    std::int32_t ReadInt(std::int32_t& v, bool advance);

    // Append a record; return the new record count, or 0 when nothing was written (no file
    // held, or not positioned at the end). Raise in read-only state.
    int WriteBuffer(std::int32_t tag, const void* buffer, std::int32_t n);
    int WriteString(std::int32_t tag, const std::string& s);
    int WriteInt(std::int32_t tag, std::int32_t v);

private:
    struct RecordHead
    {
        std::int32_t size = 0; // bytes after the size field: tag, payload, trailer
        std::int32_t tag = 0;
    };
    // The head of the record at position_, checked to lie wholly inside the file.
    RecordHead ReadHead();
    void ReadAt(std::int64_t offset, void* out, std::size_t count);
    void WriteAt(std::int64_t offset, const void* data, std::size_t count);
    [[noreturn]] void Malformed(std::int64_t offset, const char* what) const;
    void ResetState();

    std::string signature_;
    std::string filename_;
    bool readOnly_ = false;

    bool opened_ = false;
    int fd_ = -1;
    std::int64_t end_ = 0;
    std::int32_t count_ = 0;
    std::int32_t index_ = 0;
    std::int64_t position_ = 0;
    std::int64_t firstRecord_ = 0;
    bool openedReadOnly_ = false;
};

} // namespace sv
