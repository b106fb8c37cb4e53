#include "ImageFaultGuard.h"

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <mutex>

#include <signal.h>

namespace {

// The copy in progress on this thread, read by the signal handler. Only
// plain data lives between sigsetjmp and siglongjmp, so the jump skips no
// destructor.
struct ActiveCopy {
    sigjmp_buf* Jump;
    const char* Begin;
    std::size_t Length;
};
thread_local ActiveCopy tActive {nullptr, nullptr, 0};

std::mutex gInstallMutex;
int gGuards = 0;
struct sigaction gPrevious {};

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const ActiveCopy active = tActive;
    const char* address = static_cast<const char*>(info->si_addr);
    if (active.Jump != nullptr && address >= active.Begin && address < active.Begin + active.Length) {
        tActive.Jump = nullptr;
        siglongjmp(*active.Jump, 1);
    }
    // Not a fault of ours: behave as if we had never been installed.
    if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
        gPrevious.sa_sigaction(signal, info, context);
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(signal);
    } else {
        // Returning re-runs the faulting access under the old disposition,
        // which then ends the program the way it always would have.
        ::sigaction(SIGBUS, &gPrevious, nullptr);
    }
}

} // namespace

ImageFaultGuard::ImageFaultGuard()
{
    const std::lock_guard lock(gInstallMutex);
    if (gGuards++ > 0)
        return;
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPrevious);
}

ImageFaultGuard::~ImageFaultGuard()
{
    const std::lock_guard lock(gInstallMutex);
    if (--gGuards == 0)
        ::sigaction(SIGBUS, &gPrevious, nullptr);
}

bool GuardedCopy(void* destination, const void* source, std::size_t length) noexcept
{
    // The handler runs with SA_NODEFER and an empty mask, so the mask is the
    // same inside it as here: saving it would only cost a system call on
    // every read.
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return false;
    }
    tActive = {&jump, static_cast<const char*>(source), length};
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(destination, source, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tActive = {nullptr, nullptr, 0};
    return true;
}
