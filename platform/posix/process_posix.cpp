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

void attach_parent_console() {}

void map_large_blocks_separately() {
#if defined(__GLIBC__)
    // A fixed threshold: the allocator would otherwise raise it to the size
    // of each large block freed (up to 32 MiB), and a data set's buffers
    // would grow inside the heap, where the copies they leave stay resident.
    // Below it stay the blocks an answer needs per call (lists of pieces),
    // which would otherwise be mapped and faulted in on every call.
    mallopt(M_MMAP_THRESHOLD, 2 * 1024 * 1024);
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
    // Large blocks come from the heap once one was freed (the allocator
    // raises its threshold for separate mappings), and freed heap pages
    // stay resident: one data set's leftovers would sit beside the next two.
    malloc_trim(0);
#endif
}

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
