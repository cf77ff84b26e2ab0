// File layout: the first line repeats the key path as first written ("[Software\Pellmoor\Sonovault]"),
// then one "name=value" line per value. Backslash escapes keep names and values on one line:
// \\ \n \r \0, and in names also \= and a leading \[.
#include "components/core/settings_store.h"

#include "components/core/ansi_strings.h"
#include "components/core/safe_file.h"
#include "components/core/xdg_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sv {

namespace {

constexpr mode_t kFileMode = 0600; // settings are the user's own
constexpr mode_t kFolderMode = 0700;
constexpr std::size_t kMaxSettingsFile = 16u << 20; // a bigger file is not one of ours

// Splits on backslashes and drops empty pieces, so runs of separators and a leading or trailing
// one do not count: for "\A\\B\" the pieces are "A" and "B". Looping while start <= size takes the
// last piece; start = size + 1 ends the loop.
std::vector<std::string_view> SplitKeyPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// One key-path component as a file name: folded, with "/", "%" and a leading "." escaped so a
// component can never climb out of the store or hide as a dot file.
std::string ComponentFileName(std::string_view part)
{
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = CharLower(part[i]);
        // Each escaped byte becomes "%" plus two upper-case hex digits: "/" gives "%2F" and the
        // first dot of ".." gives "%2E.". "%" is escaped as well, so an escaped name can never
        // equal a plain one.
        if (c == '/' || c == '%' || (c == '.' && i == 0) || c == '\0') {
            static const char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Escapes so that ParseContent reads back the same bytes. In names every "=" becomes "\=" so the
// first bare "=" on a line is the separator, and a leading "[" becomes "\[" so the line is not
// read as a header. Values keep both, because the parser stops looking for a separator after the
// first.
void AppendEscaped(std::string& out, std::string_view text, bool isName)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\0':
            out += "\\0";
            break;
        case '=':
            out += isName ? "\\=" : "=";
            break;
        case '[':
            out += (isName && i == 0) ? "\\[" : "[";
            break;
        default:
            out += c;
            break;
        }
    }
}

struct KeyContent
{
    std::string header; // key path as first written
    std::vector<std::pair<std::string, std::string>> values;
};

// Splits at each line feed and skips empty lines. A line starting with "[" is a header, and other
// lines split at the first unescaped "=". A backslash keeps the character after it, and a lone
// backslash at the end is kept as is. Example: "a\=b=c=d" gives name "a=b" and value "c=d". Lines
// without a separator are dropped, and duplicate names are all kept in file order.
KeyContent ParseContent(std::string_view text)
{
    KeyContent content;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        // A header without a closing "]" is dropped, as is every header after the first; ModifyKey
        // then puts in the caller's spelling of the path.
        if (line.front() == '[') {
            if (content.header.empty() && line.back() == ']')
                content.header = line.substr(1, line.size() - 2);
            continue;
        }
        std::string name, value;
        std::string* target = &name;
        bool sawSeparator = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                c = line[++i];
                switch (c) {
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case '0':
                    c = '\0';
                    break;
                default:
                    break; // \\ \= \[
                }
                *target += c;
            } else if (c == '=' && !sawSeparator) {
                sawSeparator = true;
                target = &value;
            } else {
                *target += c;
            }
        }
        if (!sawSeparator) continue; // not a value line; ignore rather than guess
        content.values.emplace_back(std::move(name), std::move(value));
    }
    return content;
}

std::string FormatContent(const KeyContent& content)
{
    // The header is written unescaped, so bytes that would break the line become spaces. A "]"
    // inside it is harmless because only the first and last bytes are stripped on reading.
    std::string header = content.header;
    for (char& c : header)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    std::string out = "[" + header + "]\n";
    for (const auto& [name, value] : content.values) {
        AppendEscaped(out, name, true);
        out += '=';
        AppendEscaped(out, value, false);
        out += '\n';
    }
    return out;
}

// Reads errno when it throws, so callers that call close or unlink first save errno around those
// calls and restore it.
[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Whole file; nothing when it does not exist; throws on other failures.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR also counts as missing: a path component that exists as a plain file means there
        // can be no key file below it.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        ThrowErrno("cannot open settings file " + path.string());
    }
    std::string data;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            ThrowErrno("cannot read settings file " + path.string());
        }
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        // The limit is checked after each chunk, so up to one buffer beyond 16 MiB is read before
        // the read gives up.
        if (data.size() > kMaxSettingsFile) {
            ::close(fd);
            errno = EFBIG;
            ThrowErrno("settings file too large " + path.string());
        }
    }
    ::close(fd);
    return data;
}

// Creates each prefix of the path in turn, from the first component down. EEXIST is accepted at
// every level, so existing folders such as the root are passed over; mode 0700 applies only to
// folders created here.
void CreateFolders(const std::filesystem::path& folder)
{
    std::filesystem::path current;
    for (const auto& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), kFolderMode) != 0 && errno != EEXIST)
            ThrowErrno("cannot create settings folder " + current.string());
    }
}

void WriteAll(int fd, std::string_view data, const std::filesystem::path& path)
{
    // write may move fewer bytes than asked, so the rest is written again until nothing is left.
    // EINTR retries the same chunk.
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("cannot write settings file " + path.string());
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Temporary file in the same folder, synced, renamed over the target, folder synced: either
// the old or the new content is on disk whatever happens.
void ReplaceFile(const std::filesystem::path& path, std::string_view data)
{
    std::string temp = path.string() + ".XXXXXX";
    // mkostemp replaces the six X characters in place, which is why temp is a writable string.
    // Creating the file in the target's folder keeps the later rename within one file system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) ThrowErrno("cannot create temporary settings file for " + path.string());
    try {
        // fchmod is not subject to the umask, so the file ends with exactly 0600.
        if (::fchmod(fd, kFileMode) != 0) ThrowErrno("cannot set mode of " + temp);
        WriteAll(fd, data, temp);
        if (::fsync(fd) != 0) ThrowErrno("cannot sync " + temp);
        // A failed close can mean the data never reached the file, so it counts as a failed write.
        if (::close(fd) != 0) {
            ::unlink(temp.c_str());
            ThrowErrno("cannot close " + temp);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // rename swaps the target in atomically, so a reader sees either the old or the new file. On
    // failure the temporary file is removed and rename's own error is reported.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        ThrowErrno("cannot replace settings file " + path.string());
    }
    // Syncing the folder makes the rename itself durable, not just the file's content.
    SyncFolder(path.parent_path().string());
}

// Exclusive lock on a companion file that is never renamed, held for one read-modify-write.
// flock locks belong to the open file description, so threads of one process exclude each
// other as well as other processes.
class KeyLock
{
public:
    // The lock is a separate hidden sibling, ".name.conf.lock", because ReplaceFile puts a new
    // inode in place of the data file. A lock held on the old inode would not exclude a writer
    // that opened the new one.
    explicit KeyLock(const std::filesystem::path& keyFile)
    {
        const std::filesystem::path lockPath =
            keyFile.parent_path() / ("." + keyFile.filename().string() + ".lock");
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
        if (fd_ < 0) ThrowErrno("cannot open settings lock " + lockPath.string());
        // Blocks until every other holder has closed its descriptor; an interrupted wait is
        // retried.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd_);
            errno = saved;
            ThrowErrno("cannot lock " + lockPath.string());
        }
    }
    ~KeyLock() { ::close(fd_); } // closing releases the lock
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;

private:
    int fd_ = -1;
};

// Order matters: the folders must exist before the lock file can be created, and the read happens
// under the lock so that no other writer's change lands between read and replace. A missing file
// reads as an empty key. When change answers false the file is not rewritten, or created if it was
// missing.
template <typename Change> void ModifyKey(const SettingsStore& store, std::string_view keyPath, Change change)
{
    const std::filesystem::path file = store.KeyFile(keyPath);
    CreateFolders(file.parent_path());
    KeyLock lock(file);
    KeyContent content;
    if (auto text = ReadWholeFile(file)) content = ParseContent(*text);
    if (content.header.empty()) content.header = std::string(keyPath);
    if (!change(content)) return;
    ReplaceFile(file, FormatContent(content));
}

} // namespace

bool SameValueName(std::string_view a, std::string_view b)
{
    return SameText(a, b);
}

// Compares component by component after SplitKeyPath, so "A\\B" and "\a\b\" match, and paths with
// different component counts never match.
bool SameKeyPath(std::string_view a, std::string_view b)
{
    const auto pa = SplitKeyPath(a);
    const auto pb = SplitKeyPath(b);
    if (pa.size() != pb.size()) return false;
    for (std::size_t i = 0; i < pa.size(); ++i)
        if (!SameText(pa[i], pb[i])) return false;
    return true;
}

SettingsStore::SettingsStore(std::filesystem::path root) : root_(std::move(root)) {}

SettingsStore SettingsStore::CurrentUser()
{
    // Looked up on every call: tests point $XDG_CONFIG_HOME at a temporary folder.
    return SettingsStore(XdgConfigHome());
}

SettingsStore SettingsStore::System()
{
    std::string dirs;
    if (const char* value = std::getenv("XDG_CONFIG_DIRS")) dirs = value;
    // Only the first entry of the colon-separated list is used, and only when it is absolute.
    // "/opt/x:/etc/xdg" gives /opt/x; an unset, empty or relative first entry gives /etc/xdg.
    const std::string first = dirs.substr(0, dirs.find(':'));
    return SettingsStore((!first.empty() && first.front() == '/') ? std::filesystem::path(first)
                                                                  : std::filesystem::path("/etc/xdg"));
}

std::filesystem::path SettingsStore::KeyFile(std::string_view keyPath) const
{
    auto parts = SplitKeyPath(keyPath);
    // Only one leading "Software" component is dropped. Example: "Software\A\B" gives
    // root/a/b.conf. A path that is empty, or is only "Software", maps to "%root.conf", which no
    // component can produce because ComponentFileName always escapes "%".
    if (!parts.empty() && SameText(parts.front(), "software")) parts.erase(parts.begin());
    if (parts.empty()) return root_ / "%root.conf";
    std::filesystem::path file = root_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        file /= ComponentFileName(parts[i]);
    return file / (ComponentFileName(parts.back()) + ".conf");
}

std::optional<std::string> SettingsStore::ReadValue(std::string_view keyPath, std::string_view name) const
{
    // Any std::system_error from the read, such as a permission error or an over-large file, is
    // swallowed and reported as a missing value. With duplicate names, the first in file order
    // wins.
    try {
        const auto text = ReadWholeFile(KeyFile(keyPath));
        if (!text) return std::nullopt;
        const KeyContent content = ParseContent(*text);
        for (const auto& [n, v] : content.values)
            if (SameText(n, name)) return v;
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

std::string SettingsStore::ReadString(std::string_view keyPath, std::string_view name) const
{
    return ReadValue(keyPath, name).value_or(std::string());
}

std::vector<std::pair<std::string, std::string>> SettingsStore::ReadAll(std::string_view keyPath) const
{
    try {
        // Read failures give an empty list, just as a missing key does.
        if (const auto text = ReadWholeFile(KeyFile(keyPath))) return ParseContent(*text).values;
    } catch (const std::system_error&) {
    }
    return {};
}

void SettingsStore::WriteString(std::string_view keyPath, std::string_view name, std::string_view value)
{
    // The first case-blind match is updated in place and keeps its original spelling of the name.
    // An equal value answers false, so the file is not rewritten. A new name is appended at the
    // end.
    ModifyKey(*this, keyPath, [&](KeyContent& content) {
        for (auto& [n, v] : content.values) {
            if (SameText(n, name)) {
                if (v == value) return false;
                v = value;
                return true;
            }
        }
        content.values.emplace_back(std::string(name), std::string(value));
        return true;
    });
}

void SettingsStore::WriteInteger(std::string_view keyPath, std::string_view name, std::int64_t value)
{
    WriteString(keyPath, name, std::to_string(value));
}

void SettingsStore::WriteBool(std::string_view keyPath, std::string_view name, bool value)
{
    WriteString(keyPath, name, value ? "1" : "0");
}

bool SettingsStore::DeleteValue(std::string_view keyPath, std::string_view name)
{
    // The existence check keeps ModifyKey from creating folders and a lock file for a key that has
    // no file. Only the first matching entry is removed.
    if (!KeyExists(keyPath)) return false;
    bool found = false;
    ModifyKey(*this, keyPath, [&](KeyContent& content) {
        for (auto it = content.values.begin(); it != content.values.end(); ++it) {
            if (SameText(it->first, name)) {
                content.values.erase(it);
                found = true;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool SettingsStore::KeyExists(std::string_view keyPath) const
{
    struct stat st
    {
    };
    // stat follows symbolic links, so a link to a regular file counts as an existing key, while a
    // folder with the key's file name does not.
    return ::stat(KeyFile(keyPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SettingsStore::ValueExists(std::string_view keyPath, std::string_view name) const
{
    return ReadValue(keyPath, name).has_value();
}

} // namespace sv
