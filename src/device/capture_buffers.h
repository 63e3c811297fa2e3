// Raw capture buffers shared by every device client of the process. A raw
// capture of a 1080 x 1920 screen is 8.3 MB; a buffer of its own per bot,
// kept between captures so that each capture is not mapped and faulted in
// afresh, is 133 MB at sixteen bots. A capture borrows a buffer for the time
// it takes to read and decode a screen and puts it back, so the buffers kept
// follow how many captures run at once, not how many bots there are.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace talmyr {

class CaptureBuffers {
public:
    // Buffers kept between captures; more captures at once get fresh ones.
    static constexpr size_t kKept = 4;

    static CaptureBuffers& shared();

    // A kept buffer (its room from earlier captures), else an empty one.
    std::string take();
    // Keeps the buffer for the next capture, up to kKept of them (the
    // largest kept first), else frees it.
    void give(std::string&& buffer);
    // Frees every kept buffer (no bot runs).
    void clear();
    size_t kept() const;

    // Whether the buffer holds memory of its own (an empty string's room is
    // inside the string).
    static bool holds_memory(const std::string& buffer) { return buffer.capacity() > std::string().capacity(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> kept_;
};

}  // namespace talmyr
