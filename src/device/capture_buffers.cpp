#include "device/capture_buffers.h"

#include <algorithm>
#include <utility>

namespace talmyr {

CaptureBuffers& CaptureBuffers::shared() {
    static CaptureBuffers* buffers = new CaptureBuffers;  // outlives bots still capturing at exit
    return *buffers;
}

std::string CaptureBuffers::take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return {};
    std::string out = std::move(kept_.back());
    kept_.pop_back();
    return out;
}

void CaptureBuffers::give(std::string&& buffer) {
    std::string dropped;  // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        if (!holds_memory(buffer)) return;
        kept_.push_back(std::move(buffer));
        // The largest at the back, taken first: a capture of the usual size
        // never meets a buffer too small for it while a large one waits.
        std::sort(kept_.begin(), kept_.end(),
                  [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
        if (kept_.size() > kKept) {
            dropped = std::move(kept_.front());
            kept_.erase(kept_.begin());
        }
    }
}

void CaptureBuffers::clear() {
    std::vector<std::string> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(kept_);
}

size_t CaptureBuffers::kept() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

}  // namespace talmyr
