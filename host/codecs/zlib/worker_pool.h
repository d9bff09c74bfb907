// A fixed set of threads running posted jobs in the order they were posted.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velumar::host::zlib {

class WorkerPool {
 public:
  // A job receives the index of the worker running it, so that per-worker
  // state can be kept beside the pool.
  using Job = std::function<void(unsigned worker)>;

  // Starts up to `workers` threads; fewer when the system refuses more (see
  // size()). Never throws.
  explicit WorkerPool(unsigned workers);
  // Runs the jobs still queued, then joins every thread.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  // May throw std::bad_alloc.
  void post(Job job);

 private:
  void run(unsigned worker);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velumar::host::zlib
