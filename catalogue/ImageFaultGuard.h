#pragma once

#include <cstddef>

// Reading a mapped image raises SIGBUS when the file has shrunk since it was
// mapped or when the medium fails. While an ImageFaultGuard is alive, such a
// fault inside GuardedCopy makes that copy fail instead of killing the
// program; a fault anywhere else still goes to the handler that was there
// before. Guards nest.
class ImageFaultGuard {
public:
    ImageFaultGuard();
    ~ImageFaultGuard();
    ImageFaultGuard(const ImageFaultGuard&) = delete;
    ImageFaultGuard& operator=(const ImageFaultGuard&) = delete;
};

// Copies length bytes from a mapping. False when the system could not supply
// them (a bus error under a live guard); destination is then unspecified.
[[nodiscard]] bool GuardedCopy(void* destination, const void* source, std::size_t length) noexcept;
