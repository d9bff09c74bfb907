/*
 * Jobs travel from post() to the worker loops through one deque guarded by mutex_, with wake_
 * announcing new work or shutdown.
 */
#include "host/codecs/zlib/worker_pool.h"

#include <exception>

namespace velumar::host::zlib {

WorkerPool::WorkerPool(unsigned workers) {
  try {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this, i] { run(i); });
  } catch (const std::exception&) {
    // Out of threads or memory: the pool works with the threads it got.
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::run(unsigned worker) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The wait ends with an empty queue only when stopping_ is set, so jobs queued before
      // destruction still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the lock released, so other workers and post() can reach the queue meanwhile.
    job(worker);
  }
}

}  // namespace velumar::host::zlib
