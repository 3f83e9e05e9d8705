// Memory two processes map together: the audio block a DAW's Brellin hands its guest process.
// Made by the host side (an anonymous memory file, inherited by the guest), mapped by both.
// Linux; macOS will need its own (shm_open).
#pragma once

#include <cstddef>

namespace brellin::platform
{
class SharedMemory final
{
public:
    SharedMemory() = default;
    ~SharedMemory();

    SharedMemory (SharedMemory&&) noexcept;
    SharedMemory& operator= (SharedMemory&&) noexcept;
    SharedMemory (const SharedMemory&) = delete;
    SharedMemory& operator= (const SharedMemory&) = delete;

    /** New zeroed memory of size bytes, every page touched (so that the audio thread never
        faults one in) and locked in RAM where the system allows; its file descriptor stays open
        (close-on-exec) for a child to inherit. Empty on failure. */
    static SharedMemory create (std::size_t size);
    /** Maps the memory behind an inherited descriptor (taken over: closed with this). */
    static SharedMemory map (int fd, std::size_t size);

    bool isValid() const noexcept { return address != nullptr; }
    void* data() const noexcept { return address; }
    std::size_t size() const noexcept { return bytes; }
    /** The descriptor, -1 once closed. */
    int fd() const noexcept { return descriptor; }
    /** Closes the descriptor; the mapping stays. */
    void closeDescriptor() noexcept;

private:
    void release() noexcept;

    void* address = nullptr;
    std::size_t bytes = 0;
    int descriptor = -1;
};
} // namespace brellin::platform
