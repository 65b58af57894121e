/*
 * Runs every transfer on one libcurl multi handle driven by a single detached thread, while each
 * caller blocks until its own transfer ends. run places a Job from the caller's stack in
 * incoming_, wakes the poll and waits on finished_. Each round of loop moves arrived jobs into
 * running_, keyed by easy handle, and adds them to the multi handle. It then performs, reads the
 * finished messages and takes off transfers whose watch is cancelled. finish records a job's code
 * and sets done under mutex_, which guards incoming_, running_ and every job's done and rc.
 */
#include "ogc/http/driver.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ogc/http/transfer.h"

namespace vxhttp {

namespace {

// Given to the multi handle as CURLMOPT_MAXCONNECTS, the size of its cache of open connections.
const long kMaxPooledConnections = 32;

// A job lives on the stack of the thread in run. The pointers held in incoming_ and running_ stay
// valid because run returns only after done is set.
struct Job {
    CURL* easy = nullptr;
    VxHttpCancelWatch watch;
    bool done = false;
    CURLcode rc = CURLE_OK;
};

class Driver {
public:
    static Driver& instance() {
        static std::once_flag once;
        static Driver* driver = nullptr;
        // Never destroyed, as the share: a transfer still running while statics are torn down
        // never meets a dead driver.
        std::call_once(once, [] {
            CurlShare::handle();  // global initialisation first
            driver = new Driver;
        });
        return *driver;
    }

    CURLcode run(CURL* easy, const VxHttpCancelWatch& watch) {
        // When curl_multi_init failed, no driving thread was started, so the call fails at once
        // instead of waiting forever.
        if (!multi_) return CURLE_FAILED_INIT;
        Job job;
        job.easy = easy;
        job.watch = watch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            incoming_.push_back(&job);
        }
        // Ends the driver's curl_multi_poll early; without this, a new job could wait up to a
        // second before it is started.
        curl_multi_wakeup(multi_);
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate re-checks this job under mutex_, because finished_ is notified for every
        // job that ends, not only this one.
        finished_.wait(lock, [&] { return job.done; });
        return job.rc;
    }

    void wake() {
        if (multi_) curl_multi_wakeup(multi_);
    }

private:
    Driver() : multi_(curl_multi_init()) {
        if (!multi_) return;
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxPooledConnections);
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
        // The thread captures this and is never joined; that holds because the driver is never
        // deleted.
        std::thread([this] { loop(); }).detach();
    }

    // The handle is removed from the multi handle before the lock is taken. A handle no longer in
    // running_ is left alone, so a job's result is set at most once.
    void finish(CURL* easy, CURLcode rc) {
        curl_multi_remove_handle(multi_, easy);
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = running_.find(easy);
        if (it == running_.end()) return;
        it->second->rc = rc;
        it->second->done = true;
        running_.erase(it);
        finished_.notify_all();
    }

    void loop() {
        std::vector<Job*> arrived;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // arrived was cleared at the end of the previous round, so the swap takes the
                // whole batch and leaves incoming_ empty without copying under the lock.
                arrived.swap(incoming_);
            }
            for (Job* job : arrived) {
                // A job cancelled before it started is answered without ever reaching libcurl.
                if (job->watch.cancelled()) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    job->rc = CURLE_ABORTED_BY_CALLBACK;
                    job->done = true;
                    finished_.notify_all();
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The job enters running_ before the add, so finish can find it when the add
                    // fails.
                    running_[job->easy] = job;
                }
                const CURLMcode added = curl_multi_add_handle(multi_, job->easy);
                // Out of memory keeps its meaning as a CURLcode; every other add failure becomes
                // CURLE_FAILED_INIT.
                if (added != CURLM_OK)
                    finish(job->easy, added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
            }
            arrived.clear();
            int active = 0;
            curl_multi_perform(multi_, &active);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &queued))
                if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
            takeOffCancelled();
            // Waits up to 1000 ms or until curl_multi_wakeup, so cancelled watches are looked at
            // least about once a second even without wake.
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    // Only this thread touches running_; the lock keeps its jobs' results, which callers wait
    // on, in step with it.
    void takeOffCancelled() {
        std::vector<CURL*> cancelled;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& r : running_)
                if (r.second->watch.cancelled()) cancelled.push_back(r.first);
        }
        for (CURL* easy : cancelled) finish(easy, CURLE_ABORTED_BY_CALLBACK);
    }

    CURLM* multi_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<Job*> incoming_;
    std::map<CURL*, Job*> running_;
};

}  // namespace

// Blocks the calling thread until the driving thread has finished easy.
CURLcode perform(CURL* easy, const VxHttpCancelWatch& watch) { return Driver::instance().run(easy, watch); }

void wake() { Driver::instance().wake(); }

}  // namespace vxhttp
