// The Tesseract engines of the process, shared by its bots. A read borrows an
// idle engine started on its language data, or starts one when none is idle,
// and puts it back when done: the process holds as many engines as reads
// ever ran at the same time (about 12 MB each), not one per bot, and no read
// waits for another.
#pragma once

#include "vision/tesseract_session.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talmyr {

class TesseractPool {
public:
    // The process's pool.
    static TesseractPool& shared();

    TesseractPool() = default;
    TesseractPool(const TesseractPool&) = delete;
    TesseractPool& operator=(const TesseractPool&) = delete;

    // One engine, the borrower's alone until the lease ends; then it goes
    // back to the pool. The pool must outlive its leases.
    class Lease {
    public:
        Lease(Lease&& other) noexcept : pool_(other.pool_), engine_(std::move(other.engine_)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        TesseractSession& operator*() const { return *engine_; }
        TesseractSession* operator->() const { return engine_.get(); }

    private:
        friend class TesseractPool;
        Lease(TesseractPool& pool, std::unique_ptr<TesseractSession> engine)
            : pool_(&pool), engine_(std::move(engine)) {}
        TesseractPool* pool_;
        std::unique_ptr<TesseractSession> engine_;
    };

    // An idle engine on `tessdata`, else a new one (started outside the
    // pool's lock, so other reads go on meanwhile). Throws what
    // TesseractSession's constructor throws.
    Lease borrow(const std::string& tessdata);

    // Ends the idle engines (no bot runs); those lent out come back later
    // and are kept then.
    void release_idle();

    // Engines idle now, and engines alive (idle or lent).
    size_t idle() const;
    size_t alive() const;

private:
    void put_back(std::unique_ptr<TesseractSession> engine);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<TesseractSession>> idle_;
    size_t lent_ = 0;
};

}  // namespace talmyr
