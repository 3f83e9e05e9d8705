/*
 * Keeps a mapping and the descriptor behind it as one pair, moved and released together. New
 * memory goes from an anonymous file through sizing to map, which takes the descriptor over even
 * when mapping fails, so from there the object's destructor does the closing. The descriptor can
 * also be closed early, without touching the mapping.
 */
#include "platform/SharedMemory.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace brellin::platform
{
SharedMemory::~SharedMemory()
{
    release();
}

SharedMemory::SharedMemory (SharedMemory&& other) noexcept
    : address (std::exchange (other.address, nullptr)),
      bytes (std::exchange (other.bytes, 0)),
      descriptor (std::exchange (other.descriptor, -1))
{
}

SharedMemory& SharedMemory::operator= (SharedMemory&& other) noexcept
{
    if (this != &other)
    {
        release();
        address = std::exchange (other.address, nullptr);
        bytes = std::exchange (other.bytes, 0);
        descriptor = std::exchange (other.descriptor, -1);
    }

    return *this;
}

void SharedMemory::release() noexcept
{
    if (address != nullptr)
        ::munmap (address, bytes);

    closeDescriptor();
    address = nullptr;
    bytes = 0;
}

void SharedMemory::closeDescriptor() noexcept
{
    // 0 is a valid descriptor, so only a negative one means none; the reset below makes a second
    // call do nothing.
    if (descriptor >= 0)
        ::close (descriptor);

    descriptor = -1;
}

SharedMemory SharedMemory::create (std::size_t size)
{
    const int fd = ::memfd_create ("brellin-block", MFD_CLOEXEC);

    if (fd < 0)
        return {};

    // A new memory file has length 0, and touching a mapped page past its end raises SIGBUS: the
    // size comes before the mapping.
    if (::ftruncate (fd, (off_t) size) != 0)
    {
        ::close (fd);
        return {};
    }

    auto memory = map (fd, size);

    if (memory.isValid())
    {
        std::memset (memory.address, 0, size);
        ::mlock (memory.address, size); // where the limits allow: a page never swapped out
    }

    return memory;
}

SharedMemory SharedMemory::map (int fd, std::size_t size)
{
    SharedMemory memory;
    memory.descriptor = fd;

    auto* p = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);

    if (p == MAP_FAILED)
        return memory; // invalid; closes fd

    memory.address = p;
    memory.bytes = size;
    return memory;
}
} // namespace brellin::platform
