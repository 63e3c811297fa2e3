#include "vision/scoring_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace talmyr {

namespace {

thread_local double t_pooled_cpu = 0;

std::atomic<ScoringPool*> g_shared{nullptr};  // the process's pool once made

double thread_cpu_now() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto value = [](const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return double(value(kernel) + value(user)) * 1e-7;
#else
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#endif
}

}  // namespace

struct ScoringPool::Batch {
    const std::function<void(size_t)>* task = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0};  // the next index nobody has taken

    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;
    size_t error_index = 0;
    std::exception_ptr error;  // of the lowest index that threw
    double pooled_cpu = 0;
};

double pooled_cpu_seconds() { return t_pooled_cpu; }

ScoringPool::ScoringPool(unsigned threads) : wanted_(std::max(1u, threads)) { ensure_threads(); }

ScoringPool::~ScoringPool() { park(); }

size_t ScoringPool::ensure_threads() {
    std::lock_guard lock(threads_mutex_);
    if (threads_.empty()) {
        threads_.reserve(wanted_);
        for (unsigned i = 0; i < wanted_; ++i) threads_.emplace_back([this] { work(); });
    }
    return threads_.size();
}

unsigned ScoringPool::threads() const {
    std::lock_guard lock(threads_mutex_);
    return static_cast<unsigned>(threads_.size());
}

void ScoringPool::park() {
    std::lock_guard lock(threads_mutex_);
    {
        std::lock_guard queue_lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Batches still queued are finished first (their callers work on them too).
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard queue_lock(mutex_);
    stopping_ = false;
}

ScoringPool& ScoringPool::shared() {
    // Never destroyed: a bot thread still running while the process exits
    // must not find the pool's threads joined under it.
    static ScoringPool* pool = [] {
        auto* p = new ScoringPool(std::max(1u, std::thread::hardware_concurrency()));
        g_shared.store(p);
        return p;
    }();
    return *pool;
}

void ScoringPool::park_shared() {
    if (ScoringPool* p = g_shared.load()) p->park();
}

void ScoringPool::run_one(Batch& batch, size_t i, bool pool_thread) {
    const double cpu0 = pool_thread ? thread_cpu_now() : 0;
    std::exception_ptr error;
    try {
        (*batch.task)(i);
    } catch (...) {
        error = std::current_exception();
    }
    const double spent = pool_thread ? thread_cpu_now() - cpu0 : 0;
    std::lock_guard lock(batch.mutex);
    batch.pooled_cpu += spent;
    if (error && (!batch.error || i < batch.error_index)) {
        batch.error = error;
        batch.error_index = i;
    }
    if (++batch.done == batch.count) batch.finished.notify_all();
}

void ScoringPool::work() {
    for (;;) {
        std::shared_ptr<Batch> batch;
        size_t i = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            batch = queue_.front();
            i = batch->next.fetch_add(1);
            // The last index taken: nobody else needs to look at this batch.
            if (i + 1 >= batch->count) queue_.pop_front();
            if (i >= batch->count) continue;
        }
        run_one(*batch, i, true);
    }
}

void ScoringPool::run(size_t count, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    if (count == 1) {
        task(0);
        return;
    }
    const size_t helpers = ensure_threads();
    auto batch = std::make_shared<Batch>();
    batch->task = &task;
    batch->count = count;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(batch);
    }
    // This thread takes tasks too, so one fewer helper is enough.
    for (size_t k = 1; k < std::min<size_t>(count, helpers + 1); ++k) wake_.notify_one();

    for (size_t i; (i = batch->next.fetch_add(1)) < count;) run_one(*batch, i, false);
    {
        // Every index is taken: the batch leaves the queue if no pool thread
        // has taken it out yet.
        std::lock_guard lock(mutex_);
        auto it = std::find(queue_.begin(), queue_.end(), batch);
        if (it != queue_.end()) queue_.erase(it);
    }
    std::unique_lock lock(batch->mutex);
    batch->finished.wait(lock, [&] { return batch->done == count; });
    t_pooled_cpu += batch->pooled_cpu;
    if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace talmyr
