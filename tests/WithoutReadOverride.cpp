/*
 * Removes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's effective set for the
 * object's lifetime, through raw capget and capset. With the version 3 header the data is two
 * 32-bit words. The constructor saves both effective words before dropping, and the destructor
 * restores them only if the drop succeeded.
 */
#include "WithoutReadOverride.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool Capabilities(__user_cap_data_struct (&data)[2])
{
    // A pid of 0 in the header means the calling thread.
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

WithoutReadOverride::WithoutReadOverride()
{
    __user_cap_data_struct data[2] {};
    // If the capabilities cannot be read, nothing changes and Changed_ stays false, so the
    // destructor does nothing.
    if (!Capabilities(data))
        return;
    Effective_[0] = data[0].effective;
    Effective_[1] = data[1].effective;
    // Both capabilities are numbered below 32, so in the first word.
    data[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
    Changed_ = SetCapabilities(data);
}

WithoutReadOverride::~WithoutReadOverride()
{
    __user_cap_data_struct data[2] {};
    if (!Changed_ || !Capabilities(data))
        return;
    // Permitted and inheritable are taken as they are now; only the effective words are put back.
    data[0].effective = Effective_[0];
    data[1].effective = Effective_[1];
    SetCapabilities(data);
}
