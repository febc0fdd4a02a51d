#include "lib/serial_worker.h"

#include <utility>

namespace tovenmark {

void SerialWorker::push(std::function<void()> job) {
    {
        std::lock_guard lock(queue_->lock);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->changed.notify_one();
    std::lock_guard lock(thread_lock_);
    if (!thread_.joinable()) thread_ = std::thread([queue = queue_] { run(queue); });
}

void SerialWorker::run(const std::shared_ptr<Queue>& queue) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue->lock);
            queue->changed.wait(lock, [&] { return !queue->jobs.empty() || queue->ending; });
            if (queue->jobs.empty()) return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
        }
        job();
    }
}

SerialWorker::~SerialWorker() {
    std::deque<std::function<void()>> left;
    const bool on_own_thread = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
    {
        std::lock_guard lock(queue_->lock);
        queue_->ending = true;
        // A job that lets go of the last hold on the worker's owner ends the worker on its own
        // thread, which can't wait for itself: the jobs left run here, while what they use is
        // still there, and the thread ends once the job it is in returns.
        if (on_own_thread) left.swap(queue_->jobs);
    }
    queue_->changed.notify_all();
    for (auto& job : left) job();
    if (on_own_thread) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace tovenmark
