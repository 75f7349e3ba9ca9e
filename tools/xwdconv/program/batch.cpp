// Several conversions at once. See batch.h.

#include "batch.h"

#include "native_names.h"
#if defined(XWDCONV_HAVE_PNG)
#include "chunked_deflate.h"
#endif
#include "signals.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace xwdconv {

namespace {

// A task's messages are kept here while it runs; short ones fit in what is
// reserved up front, so reporting "out of memory" seldom needs more.
thread_local std::string* heldText = nullptr;
const size_t kReservedMessageBytes = 1024;

// The tasks of one batch: which is next to start, and what each said, in
// order, until its turn to be written comes.
class OrderedBatch {
public:
    OrderedBatch(size_t count, const std::function<bool(size_t)>& task,
                 const std::function<void(const std::string&)>& write)
        : task_(task), write_(write), held_(count), finished_(count, 0) {}

    // Runs tasks until none is left.
    void work() {
        for (;;) {
            size_t index = next_.fetch_add(1);
            if (index >= held_.size()) return;
            finish(index, runOne(index));
        }
    }
    size_t failures() const { return failures_.load(); }

private:
    bool runOne(size_t index) {
        std::string& text = held_[index];
        try {
            text.reserve(kReservedMessageBytes);
        } catch (const std::bad_alloc&) {
        }
        heldText = &text;
        bool ok = false;
        try {
            ok = task_(index);
        } catch (const std::bad_alloc&) {
            ok = false;  // its words were lost with the memory; the status still says so
        }
        heldText = nullptr;
        return ok;
    }

    // Records a finished task and writes every message now in its turn.
    void finish(size_t index, bool ok) {
        if (!ok) failures_.fetch_add(1);
        std::lock_guard<std::mutex> guard(lock_);
        finished_[index] = 1;
        while (written_ < held_.size() && finished_[written_]) {
            std::string text;
            text.swap(held_[written_++]);
            if (!text.empty()) write_(text);
        }
    }

    const std::function<bool(size_t)>& task_;
    const std::function<void(const std::string&)>& write_;
    std::vector<std::string> held_;
    std::vector<char> finished_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> failures_{0};
    std::mutex lock_;     // finished_, written_ and the writing itself
    size_t written_ = 0;  // tasks whose messages are out
};

}  // namespace

int usableCores() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        int count = 0;
        for (; process; process &= process - 1) ++count;
        return count;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    unsigned reported = std::thread::hardware_concurrency();
    return reported ? static_cast<int>(reported) : 1;
}

int batchWorkers(int requested, const std::vector<Job>& jobs, int cores) {
    int descriptor = -1;
    for (const Job& job : jobs)
        if (job.input == kStandardStream || job.output == kStandardStream || descriptorNamed(job.input, &descriptor) ||
            descriptorNamed(job.output, &descriptor))
            return 1;
    size_t wanted = static_cast<size_t>(std::max(1, requested > 0 ? requested : cores));
    return static_cast<int>(std::min({wanted, jobs.size(), static_cast<size_t>(kMaxTemporaryOwners)}));
}

int threadsLeftPerWorker(int requested, int workers, int cores) {
    // -j N is how many threads the conversion may use in all.
    int threads = requested > 0 ? requested : cores;
    return std::max(1, threads / std::max(1, workers));
}

int convertWorkers(int requested, const std::vector<Job>& jobs) {
    int cores = usableCores();
    int workers = batchWorkers(requested, jobs, cores);
#if defined(XWDCONV_HAVE_PNG)
    setDeflateThreads(threadsLeftPerWorker(requested, workers, cores));
#endif
    return workers;
}

size_t runBatch(size_t count, int workers, const std::function<bool(size_t)>& task,
                const std::function<void(const std::string&)>& write) {
    if (workers <= 1) {
        size_t failures = 0;
        for (size_t i = 0; i < count; ++i)
            if (!task(i)) ++failures;
        return failures;
    }
    OrderedBatch batch(count, task, write);
    std::vector<std::thread> threads;
    // This thread is one of the workers; a thread the system will not give
    // leaves the work to those there are.
    try {
        for (int i = 1; i < workers; ++i) threads.emplace_back([&batch] { batch.work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    batch.work();
    for (std::thread& thread : threads) thread.join();
    return batch.failures();
}

bool inBatchTask() { return heldText != nullptr; }

void holdMessage(const std::string& text) {
    if (heldText) heldText->append(text);
}

}  // namespace xwdconv
