// The asset workers: started by the first task, one per logical processor, results handed back
// to the main thread.

#include "workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "task_queue.hpp"
#include "weft/assets.hpp"

namespace weft_test {
// The asset table that the last test serves its URLs from.
extern const weft::AssetTable FIXTURE_ASSETS;
}

namespace {

using namespace std::chrono_literals;

// A default pool has no threads until its first task arrives. It then starts one per logical
// processor, or 1 if hardware_concurrency reports 0.
TEST(WorkerPool, StartsWithTheFirstTaskOnePerLogicalProcessor) {
  weft::WorkerPool pool;
  EXPECT_EQ(pool.thread_count(), 0U);
  std::promise<std::thread::id> ran;
  pool.run([&] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  // The task must run on a worker, not on the thread that called run.
  EXPECT_NE(f.get(), std::this_thread::get_id());
  EXPECT_EQ(pool.thread_count(), std::max(1U, std::thread::hardware_concurrency()));
  EXPECT_EQ(pool.thread_count(), weft::WorkerPool::logical_processors());
}

TEST(WorkerPool, RunsEveryTaskOnceAndInParallel) {
  constexpr unsigned kWorkers = 4;
  weft::WorkerPool pool(kWorkers);
  // kWorkers tasks that each wait for all the others: they finish only if they run at once.
  std::mutex m;
  std::condition_variable cv;
  unsigned arrived = 0;
  std::atomic<unsigned> done{0};
  std::set<std::thread::id> threads;
  for (unsigned i = 0; i < kWorkers; ++i) {
    pool.run([&] {
      std::unique_lock lock(m);
      threads.insert(std::this_thread::get_id());
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return arrived == kWorkers; });
      if (arrived == kWorkers) ++done;
    });
  }
  // Many small tasks, some queued from inside tasks.
  std::atomic<int> counted{0};
  // 500 tasks each queue one more task from inside the pool, so counted must reach exactly 1000.
  for (int i = 0; i < 500; ++i) {
    pool.run([&] {
      ++counted;
      pool.run([&] { ++counted; });
    });
  }
  // A throwing task is queued too. The checks below still expect every count and 4 threads
  // afterwards.
  pool.run([] { throw std::runtime_error("a failing task"); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Polls for up to 20 seconds instead of waiting on a signal, then checks whatever state it
  // reached.
  while ((counted < 1000 || done < kWorkers) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(done.load(), kWorkers);
  // Four distinct thread IDs show that each barrier task had its own worker.
  EXPECT_EQ(threads.size(), kWorkers);
  EXPECT_EQ(counted.load(), 1000);
  EXPECT_EQ(pool.thread_count(), kWorkers);
}

TEST(WorkerPool, DestructionDropsQueuedTasksAndWaitsForRunningOnes) {
  std::atomic<int> ran{0};
  std::atomic<bool> finished_running{false};
  {
    // With one worker busy for 100 ms, the 10 tasks queued after it can only wait in the queue
    // when the pool is destroyed.
    weft::WorkerPool pool(1);
    std::promise<void> started;
    pool.run([&] {
      started.set_value();
      std::this_thread::sleep_for(100ms);
      finished_running = true;
    });
    started.get_future().wait();
    for (int i = 0; i < 10; ++i) pool.run([&] { ++ran; });
  }
  EXPECT_TRUE(finished_running);
  // The destructor waited for the running task but dropped the queued ones, so none of them ran.
  EXPECT_EQ(ran.load(), 0);
}

TEST(WorkerPool, MayBeDestroyedByItsOwnTask) {
  auto pool = std::make_shared<weft::WorkerPool>(2);
  std::promise<void> released, destroyed;
  std::weak_ptr<weft::WorkerPool> watch = pool;
  // The task holds its own copy of the pool pointer and waits until the test has dropped the outer
  // one.
  pool->run([p = pool, released = released.get_future().share(), &destroyed]() mutable {
    released.wait();
    p.reset();  // the last owner: the pool goes away on its own worker
    destroyed.set_value();
  });
  // After this reset, the task's p is the last owner, so p.reset() destroys the pool on one of its
  // own workers.
  pool.reset();
  released.set_value();
  ASSERT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(watch.expired());
}

// Each URL is served on a worker, and the response is moved into a task posted to the main
// thread's queue. run returns the code given to stop once all four responses have arrived.
TEST(WorkerPool, ServesOnAWorkerAndCompletesOnTheMainThread) {
  const weft::AssetProvider provider(weft_test::FIXTURE_ASSETS);
  weft::TaskQueue main_thread;
  const auto main_id = std::this_thread::get_id();
  weft::WorkerPool pool;
  const char* urls[] = {"/", "/assets/index-Ci6ZD0QB.js?x", "/assets/index-CUF_SD8A.css", "/nope"};
  std::vector<std::string> types;
  bool all_on_main = true;
  for (const char* url : urls) {
    pool.run([&, url] {
      auto r = weft::serve_asset(provider, url);
      const bool off_main = std::this_thread::get_id() != main_id;
      main_thread.post([&, r = std::move(r), off_main] {
        // all_on_main requires both that serving happened off the main thread and that completion
        // ran on it.
        all_on_main = all_on_main && off_main && std::this_thread::get_id() == main_id;
        types.emplace_back(r.header("Content-Type").value_or(""));
        if (types.size() == std::size(urls)) main_thread.stop(0);
      });
    });
  }
  EXPECT_EQ(main_thread.run(), 0);
  EXPECT_TRUE(all_on_main);
  // Completion order across workers is not fixed, so the content types are sorted before the
  // compare; the expected list holds text/html twice for the four URLs.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types,
            (std::vector<std::string>{"text/css", "text/html", "text/html", "text/javascript"}));
}

}  // namespace
