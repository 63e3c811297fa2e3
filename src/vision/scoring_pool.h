// A small pool of threads, one per core, shared by every bot of the process,
// on which a bot scores independent templates at the same time. Sixteen bots
// with a pool each would start sixteen times the cores; with one pool the
// cores are shared and a bot that asks while others' work is queued waits
// its turn.
//
// The calling thread works on its own batch too, so a batch always makes
// progress even when every pool thread is busy with other bots' batches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace talmyr {

class ScoringPool {
public:
    // `threads` pool threads (at least one), started at once.
    explicit ScoringPool(unsigned threads);
    ~ScoringPool();  // ends the threads once the queued batches are done
    ScoringPool(const ScoringPool&) = delete;
    ScoringPool& operator=(const ScoringPool&) = delete;

    // The process's pool: as many threads as the machine has cores (the bots'
    // own threads, which also score, are not counted), started on first use.
    static ScoringPool& shared();
    // Parks the process's pool if it was ever started.
    static void park_shared();

    // The pool threads running now (none while parked).
    unsigned threads() const;

    // Ends the pool threads once the batches already queued are done; the
    // next run() starts them again. For when no bot needs them: a parked
    // pool holds no thread and no stack.
    void park();

    // Calls task(i) once for every i in [0, count) and returns when all have
    // ended; tasks run on the pool's threads and this one, in no fixed order.
    // A batch of one runs here alone. When tasks throw, the others still run
    // and the exception of the lowest index is rethrown here.
    //
    // The processor time the pool's threads spent on the batch is added to
    // the calling thread's `pooled_cpu_seconds()`.
    void run(size_t count, const std::function<void(size_t)>& task);

private:
    struct Batch;
    void work();
    // The pool threads started if parked; returns how many run.
    size_t ensure_threads();
    static void run_one(Batch& batch, size_t i, bool pool_thread);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Batch>> queue_;  // batches with tasks nobody has taken yet
    bool stopping_ = false;
    const unsigned wanted_;
    mutable std::mutex threads_mutex_;  // over threads_: starting and parking
    std::vector<std::thread> threads_;
};

// Processor seconds that pool threads spent on batches this thread submitted
// (the thread's own share is in its own processor time).
double pooled_cpu_seconds();

}  // namespace talmyr
