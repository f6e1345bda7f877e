#pragma once
// The asset workers: a pool of threads, one per logical processor by default, started by the
// first task. Tasks run in the order given, on whichever worker is free; a task hands its result
// back to the main thread itself (through the host's "post to main thread" function).

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace weft {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // `threads` workers once started; 0 means one per logical processor.
  explicit WorkerPool(unsigned threads = 0) noexcept;
  // Tasks not yet begun are dropped (their results would have nowhere to go); running ones
  // finish first.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; the first call starts the workers. Any thread may call it, tasks too. A task
  // that throws is abandoned without stopping its worker.
  void run(Task task);

  // The number of workers running: 0 until the first task.
  unsigned thread_count() const;

  // The number used for "one per logical processor" (at least 1).
  static unsigned logical_processors() noexcept;

 private:
  struct Queue;  // shared with the workers, so that one may outlive the pool (see the destructor)

  const unsigned wanted_;
  std::shared_ptr<Queue> queue_;
  mutable std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace weft
