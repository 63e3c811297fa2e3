#include "vision/tesseract_pool.h"

#include <utility>

namespace talmyr {

TesseractPool& TesseractPool::shared() {
    // Never destroyed: a bot thread may still give an engine back while the
    // process ends.
    static TesseractPool* pool = new TesseractPool;
    return *pool;
}

TesseractPool::Lease::~Lease() {
    if (engine_) pool_->put_back(std::move(engine_));
}

TesseractPool::Lease TesseractPool::borrow(const std::string& tessdata) {
    {
        std::lock_guard lock(mutex_);
        // The most recently returned first: its pages are the likeliest
        // still in memory.
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if ((*it)->tessdata() != tessdata) continue;
            std::unique_ptr<TesseractSession> engine = std::move(*it);
            idle_.erase(std::next(it).base());
            ++lent_;
            return Lease(*this, std::move(engine));
        }
    }
    auto engine = std::make_unique<TesseractSession>(tessdata);
    std::lock_guard lock(mutex_);
    ++lent_;
    return Lease(*this, std::move(engine));
}

void TesseractPool::put_back(std::unique_ptr<TesseractSession> engine) {
    std::lock_guard lock(mutex_);
    --lent_;
    idle_.push_back(std::move(engine));
}

void TesseractPool::release_idle() {
    std::vector<std::unique_ptr<TesseractSession>> ending;
    {
        std::lock_guard lock(mutex_);
        ending.swap(idle_);
    }
    // Ended outside the lock: reads that borrow meanwhile do not wait for it.
}

size_t TesseractPool::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

size_t TesseractPool::alive() const {
    std::lock_guard lock(mutex_);
    return idle_.size() + lent_;
}

}  // namespace talmyr
