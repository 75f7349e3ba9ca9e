// Unit tests of the batch runner: messages in input order whichever task
// ends first, written as soon as their turn comes, tasks really at once, a
// failing task alone, and how many workers a command line gets. Converting
// files with -j is checked end to end by scripts/suites/32-batch.sh.

#include "batch.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

using namespace std::chrono_literals;
using xwdconv::Job;

// What a batch wrote, in order, one call each.
struct Written {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> texts;

    std::function<void(const std::string&)> sink() {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> guard(lock);
            texts.push_back(text);
            changed.notify_all();
        };
    }
};

// Later tasks end first; every third one fails; each says two lines.
TEST(Batch, MessagesKeepInputOrderWhicheverTaskEndsFirst) {
    const size_t count = 12;
    std::vector<std::string> expected;
    for (size_t i = 0; i < count; ++i) expected.push_back(std::to_string(i) + " a\n" + std::to_string(i) + " b\n");
    for (int workers : {1, 2, 4, 16}) {
        Written written;
        auto task = [&](size_t i) {
            if (workers == 1) {
                written.sink()(expected[i]);  // one at a time, nothing is held
            } else {
                xwdconv::holdMessage(std::to_string(i) + " a\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(2 * (count - i)));
                xwdconv::holdMessage(std::to_string(i) + " b\n");
            }
            return i % 3 != 0;
        };
        size_t failures = xwdconv::runBatch(count, workers, task, written.sink());
        EXPECT_EQ(failures, 4u) << workers << " workers";
        EXPECT_EQ(written.texts, expected) << workers << " workers";
    }
}

// Task 1 goes on only once task 0's message is out: a runner that kept
// every message until the end would leave it waiting.
TEST(Batch, MessagesAreWrittenWhenTheirTurnComes) {
    Written written;
    bool sawFirst = false;
    auto task = [&](size_t i) {
        xwdconv::holdMessage(std::to_string(i) + "\n");
        if (i == 1) {
            std::unique_lock<std::mutex> guard(written.lock);
            sawFirst = written.changed.wait_for(guard, 10s, [&] { return !written.texts.empty(); });
        }
        return true;
    };
    EXPECT_EQ(xwdconv::runBatch(2, 2, task, written.sink()), 0u);
    EXPECT_TRUE(sawFirst);
    EXPECT_EQ(written.texts, (std::vector<std::string>{"0\n", "1\n"}));
}

// Four workers run four tasks at once: each waits until all four started.
TEST(Batch, WorkersRunTasksAtOnce) {
    std::mutex lock;
    std::condition_variable arrived;
    int started = 0;
    std::vector<char> metAll(4, 0);
    auto task = [&](size_t i) {
        std::unique_lock<std::mutex> guard(lock);
        ++started;
        arrived.notify_all();
        metAll[i] = arrived.wait_for(guard, 10s, [&] { return started == 4; });
        return true;
    };
    Written written;
    EXPECT_EQ(xwdconv::runBatch(4, 4, task, written.sink()), 0u);
    EXPECT_EQ(metAll, std::vector<char>(4, 1));
}

// A task out of memory fails alone; what it said before still comes out.
TEST(Batch, TaskOutOfMemoryFailsAlone) {
    Written written;
    auto task = [&](size_t i) -> bool {
        xwdconv::holdMessage(std::to_string(i) + "\n");
        if (i == 2) throw std::bad_alloc();
        return true;
    };
    EXPECT_EQ(xwdconv::runBatch(6, 3, task, written.sink()), 1u);
    EXPECT_EQ(written.texts, (std::vector<std::string>{"0\n", "1\n", "2\n", "3\n", "4\n", "5\n"}));
}

TEST(Batch, WorkersForACommandLine) {
    auto jobs = [](std::vector<std::string> inputs, const std::string& output = "") {
        std::vector<Job> list;
        for (const std::string& input : inputs) list.push_back(Job{input, output.empty() ? input + ".png" : output});
        return list;
    };
    struct Case {
        int requested;
        std::vector<Job> jobs;
        int cores, workers;
    } cases[] = {
        {0, jobs({"a", "b", "c", "d"}), 8, 4},   // no more than there are files
        {0, jobs({"a", "b", "c", "d"}), 3, 3},   // the usable cores by default
        {2, jobs({"a", "b", "c", "d"}), 8, 2},   // -j 2
        {1, jobs({"a", "b", "c", "d"}), 8, 1},   // -j 1
        {0, jobs({"a"}), 8, 1},                  // a single input
        {0, jobs({"-"}, "-"), 8, 1},             // standard input and output
#if !defined(_WIN32)  // names of descriptors are a POSIX thing
        {0, jobs({"a", "/dev/stdin"}), 8, 1},    // a descriptor named as a file
        {0, jobs({"a", "b"}, "/dev/fd/1"), 8, 1},
#endif
        {100000, jobs(std::vector<std::string>(1000, "a")), 8, xwdconv::kMaxTemporaryOwners},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xwdconv::batchWorkers(c.requested, c.jobs, c.cores), c.workers)
            << "-j " << c.requested << ", " << c.jobs.size() << " files, first " << c.jobs[0].input;
}

// -j N is the threads of the whole conversion: one file's PNG deflates on
// what the workers leave of them, so -j 1 runs on one thread.
TEST(Batch, ThreadsLeftToEachWorker) {
    struct Case { int requested, workers, cores, each; } cases[] = {
        {1, 1, 8, 1}, {0, 1, 8, 8}, {8, 1, 2, 8}, {0, 4, 8, 2}, {0, 8, 8, 1}, {3, 2, 8, 1}, {0, 3, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xwdconv::threadsLeftPerWorker(c.requested, c.workers, c.cores), c.each)
            << "-j " << c.requested << ", " << c.workers << " workers, " << c.cores << " cores";
}

#if defined(__linux__)
// The cores are those this process may use, not those the machine has.
TEST(Batch, UsableCoresFollowTheAffinityMask) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    int added = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &two);
            ++added;
        }
    if (added < 2) GTEST_SKIP() << "this process may use one core only";
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    int cores = xwdconv::usableCores();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(cores, 2);
}
#endif

}  // namespace
