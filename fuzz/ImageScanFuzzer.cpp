// The input is the start of a recorder's disk image; the rest of the image,
// up to the smallest size that is scanned, is zeros. Each input goes the way
// a user's image goes: opened by path, sized, mapped, scanned, every row
// turned into texts. Any scan error is a fine answer; a crash is not.

#include "CatalogueScan.h"
#include "EwfImageSource.h"
#include "OpenImageFlow.h"
#include "RowPresentation.h"
#include "ScanError.h"
#include "Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// One in-memory file, rewritten for every input: no disk traffic.
const std::string& ImagePath()
{
    static const std::string path = [] {
        const int fd = ::memfd_create("kelvaro-fuzz-image", 0);
        if (fd < 0)
            std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

int ImageDescriptor() { return std::stoi(ImagePath().substr(ImagePath().rfind('/') + 1)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = ImageDescriptor();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)
        || ::ftruncate(fd, static_cast<off_t>(std::max<std::uint64_t>(size, MinImageSize))) != 0)
        std::abort();

    if (!NamesExistingFile(ImagePath()))
        std::abort();
    std::optional<ImageReader> reader = ImageReader::Open(ImagePath());
    // An input that starts with the EWF signature is taken for an EWF image,
    // and a made-up one is refused: a fine answer. A raw image must open.
    // The signature is looked for in the image as it is read, so an input
    // cut short of it is completed by the zeros after it.
    char head[EwfSignatureLength] = {};
    std::copy_n(reinterpret_cast<const char*>(data), std::min(size, EwfSignatureLength), head);
    const bool ewf = IsEwfSignature({head, EwfSignatureLength});
    if (!reader && ewf)
        return 0;
    if (!reader || reader->Size() < MinImageSize)
        std::abort();
    reader->MapImage();
    try {
        std::int32_t delivered = 0;
        const std::int32_t found = ScanCatalogue(*reader, [&](std::int32_t number, const TRecordingDesc& descriptor,
                                                              std::uint64_t offset) {
            if (number != ++delivered || offset % DescriptorSize != 0 || offset + DescriptorSize > MinImageSize)
                std::abort();
            for (const std::string& text : FormatRow(number, descriptor))
                if (!IsValidUtf8(text))
                    std::abort();
        });
        if (found != delivered)
            std::abort();
    } catch (const ScanError&) {
    }
    return 0;
}
