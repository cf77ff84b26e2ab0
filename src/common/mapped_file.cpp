// The mapping and its SIGBUS guard: one handler for the process, installed with the first
// mapping and chaining to the one before it, and one recovery point per thread.
#include "common/mapped_file.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

namespace sv {

namespace {

struct RecoveryPoint
{
    sigjmp_buf env;
    const uint8_t* begin;
    const uint8_t* end;
    RecoveryPoint* outer; // a guard set up while another was active on the same thread
};

// Plain pointers with constant initialisation: the handler may read them at any moment.
thread_local RecoveryPoint* t_recovery = nullptr;

struct sigaction g_previousAction = {};

void onSigbus(int signal, siginfo_t* info, void* context)
{
    RecoveryPoint* point = t_recovery;
    const auto* address = static_cast<const uint8_t*>(info->si_addr);
    if (point && info->si_code > 0 && address >= point->begin && address < point->end)
        siglongjmp(point->env, 1);

    // Not a fault of a guarded access: what would have happened without us.
    const struct sigaction& previous = g_previousAction;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN && info->si_code <= 0) return; // sent, and ignored before
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action ends the process. A fault comes back when the instruction runs
    // again; a sent signal has to be raised once more.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(SIGBUS, &defaultAction, nullptr);
    if (info->si_code <= 0) raise(SIGBUS);
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = onSigbus;
        // No deferral: the jump leaves the handler without returning, and SIGBUS must not
        // stay blocked on the thread afterwards.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previousAction);
    });
}

struct CopyRequest
{
    void* destination;
    const uint8_t* source;
    size_t count;
};

void copyBody(void* context)
{
    const auto* request = static_cast<const CopyRequest*>(context);
    std::memcpy(request->destination, request->source, request->count);
}

} // namespace

MappedFile::~MappedFile()
{
    Unmap();
}

bool MappedFile::Map(int fd, int64_t size)
{
    Unmap();
    if (fd < 0 || size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX) return false;
    installHandler();
    void* address = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return false;
    data_ = static_cast<const uint8_t*>(address);
    size_ = size;
    return true;
}

void MappedFile::Unmap()
{
    if (data_) ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
}

void MappedFile::WillRead(int64_t offset, int64_t length) const
{
    if (!data_ || offset < 0 || offset >= size_) return;
    // madvise wants a page-aligned start.
    const int64_t page = 4096;
    const int64_t start = offset & ~(page - 1);
    const int64_t end = std::min(size_, offset + length);
    ::madvise(const_cast<uint8_t*>(data_) + start, static_cast<size_t>(end - start), MADV_WILLNEED);
}

bool MappedFile::RunGuarded(void (*body)(void*), void* context) const
{
    RecoveryPoint point;
    point.begin = data_;
    point.end = data_ + size_;
    point.outer = t_recovery;
    // The signal mask is not saved: the handler does not block SIGBUS, so there is nothing to
    // restore, and saving it would cost a system call per guard.
    if (sigsetjmp(point.env, 0) != 0) {
        t_recovery = point.outer;
        return false;
    }
    t_recovery = &point;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    body(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_recovery = point.outer;
    return true;
}

bool MappedFile::CopyOut(void* destination, int64_t offset, size_t count) const
{
    if (!data_ || offset < 0 || offset + static_cast<int64_t>(count) > size_) return false;
    CopyRequest request{destination, data_ + offset, count};
    return RunGuarded(copyBody, &request);
}

} // namespace sv
