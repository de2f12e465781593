#pragma once

// Runs a function on a thread with a 1 MiB stack, the default of a thread on Windows, so that
// code whose stack use grows with its input fails here as it would there (8 MiB threads hide it
// up to eight times longer inputs).

#include <pthread.h>

#include <functional>

namespace runse::test {

inline constexpr std::size_t kSmallStackBytes = 1024 * 1024;

// Returns false when the thread could not be started; the function has then not run.
inline bool RunOnSmallStack(const std::function<void()>& f) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attr, kSmallStackBytes);
    pthread_t thread;
    auto call = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&f)) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
        pthread_join(thread, nullptr);
    }
    return started;
}

} // namespace runse::test
