#include <pthread.h>
#include <signal.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/platform.h"
#include "platform/process.h"

namespace orvyne {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void use_binary_standard_streams() {
    // Only the end of standard input means the peer has gone; a write to a
    // closed pipe must fail, not end the process.
    signal(SIGPIPE, SIG_IGN);
}

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
    // glibc maps a block of its own (and unmaps it when freed) only above a
    // threshold that it raises to the size of every such block freed, up to
    // 32 MiB: after the first data set is replaced, the next ones come from
    // the heap, which keeps their pages once they are freed. A fixed
    // threshold keeps every large block apart.
    constexpr int kLargeBlock = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kLargeBlock);
#endif
}

void attach_parent_console() {}

namespace {
void* run_job(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}
}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return fail(os_error_text(rc));
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = pthread_create(&thread, &attr, run_job, const_cast<std::function<void()>*>(&job));
    pthread_attr_destroy(&attr);
    if (rc != 0) return fail(os_error_text(rc));
    pthread_join(thread, nullptr);
    return success();
}

}  // namespace orvyne
