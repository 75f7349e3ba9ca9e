// batch.h - converting several INPUTs at once (`convert -j N`).
//
// The conversions of a batch are taken in input order by a few threads;
// whatever a conversion reports waits until every earlier one has said its
// part, so the messages read as a one-at-a-time run would print them, each
// file's lines together. A conversion that fails (a full disk, out of
// memory) fails alone; the others go on. Where one conversion's result
// could depend on another's (standard input or output, an open descriptor
// named as a file) the batch runs one at a time.
#ifndef XWDCONV_BATCH_H
#define XWDCONV_BATCH_H

#include "cli.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace xwdconv {

// The cores this process may run on (its affinity mask where the system
// has one), 1 where unknown.
int usableCores();

// How many conversions of `jobs` run at once: `requested` (-j N; 0 asks
// for `cores`), never more than there are jobs or kMaxTemporaryOwners
// (signals.h), and 1 where a job reads standard input, writes standard
// output or names an open descriptor.
int batchWorkers(int requested, const std::vector<Job>& jobs, int cores);
// The threads each worker may use: `requested` (-j N), else `cores`, shared
// among the workers; at least 1.
int threadsLeftPerWorker(int requested, int workers, int cores);
// batchWorkers on this process's cores. `requested` (else the cores) is
// the threads the conversion may use in all: what the workers leave goes to
// each PNG's deflate (chunked_deflate.h), so -j 1 runs on one thread.
int convertWorkers(int requested, const std::vector<Job>& jobs);

// Runs task(0) ... task(count - 1) on `workers` threads (this one among
// them), each task started in index order. What a task passes to
// holdMessage() goes to `write` in index order, each task's text together,
// as soon as every earlier task has finished. Returns how many tasks
// failed (returned false, or ran out of memory).
size_t runBatch(size_t count, int workers, const std::function<bool(size_t)>& task,
                const std::function<void(const std::string&)>& write);

// Whether this thread runs a task of a batch, whose messages must be held.
bool inBatchTask();
// Keeps `text` for its turn (see runBatch); only inside a batch task.
void holdMessage(const std::string& text);

}  // namespace xwdconv

#endif  // XWDCONV_BATCH_H
