#include "workers.hpp"

#include <condition_variable>
#include <deque>

namespace weft {

struct WorkerPool::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Task> tasks;
  bool stopping = false;

  static void work(const std::shared_ptr<Queue>& q) {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(q->mutex);
        q->ready.wait(lock, [&] { return q->stopping || !q->tasks.empty(); });
        if (q->stopping) return;
        task = std::move(q->tasks.front());
        q->tasks.pop_front();
      }
      try {
        task();
      } catch (...) {
        // The task's own business; the worker stays for the next one.
      }
    }
  }
};

unsigned WorkerPool::logical_processors() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

WorkerPool::WorkerPool(unsigned threads) noexcept
    : wanted_(threads == 0 ? logical_processors() : threads), queue_(std::make_shared<Queue>()) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    queue_->tasks.clear();
  }
  queue_->ready.notify_all();
  std::lock_guard lock(threads_mutex_);
  for (std::thread& t : threads_) {
    // The pool's last owner may be one of its own tasks: that worker holds the queue and ends
    // by itself once the task returns.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void WorkerPool::run(Task task) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return;
    queue_->tasks.push_back(std::move(task));
  }
  {
    std::lock_guard lock(threads_mutex_);
    if (threads_.empty()) {
      threads_.reserve(wanted_);
      for (unsigned i = 0; i < wanted_; ++i) {
        threads_.emplace_back([q = queue_] { Queue::work(q); });
      }
    }
  }
  queue_->ready.notify_one();
}

unsigned WorkerPool::thread_count() const {
  std::lock_guard lock(threads_mutex_);
  return static_cast<unsigned>(threads_.size());
}

}  // namespace weft
