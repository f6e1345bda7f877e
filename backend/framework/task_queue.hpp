#pragma once
// The main thread's queue of a host without a window system: tasks posted from any thread run
// on the thread that calls run(), one at a time, in the order they were posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace weft {

class TaskQueue {
 public:
  using Task = std::function<void()>;

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  // Runs tasks until stop() is called; gives the code passed to stop().
  int run() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
        if (exit_code_) return *exit_code_;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  void stop(int exit_code) {
    {
      std::lock_guard lock(mutex_);
      if (!exit_code_) exit_code_ = exit_code;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  std::optional<int> exit_code_;
};

}  // namespace weft
