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

    unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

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
    static void run_one(Batch& batch, size_t i, bool pool_thread);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Batch>> queue_;  // batches with tasks nobody has taken yet
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Processor seconds that pool threads spent on batches this thread submitted
// (the thread's own share is in its own processor time).
double pooled_cpu_seconds();

}  // namespace talmyr
