// Interposed POSIX lock functions (a condition wait needs a locked mutex, so mutexes cover it): each counts the call on the calling thread and forwards to the
// next definition in the program's lookup order (the C library, or a sanitizer's interceptor).
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>

#include "tovix/testing/lock_counter.hpp"

namespace {

thread_local std::size_t t_locks = 0;

template <class F>
F next(const char* name, std::atomic<F>& cache) noexcept {
  F f = cache.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    cache.store(f, std::memory_order_release);
  }
  return f;
}

#define TOVIX_FORWARD(ret, name, params, args)                    \
  extern "C" ret name params {                                    \
    using F = ret(*) params;                                      \
    static std::atomic<F> real{nullptr};                          \
    ++t_locks;                                                    \
    return next<F>(#name, real) args;                             \
  }

}  // namespace

TOVIX_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
TOVIX_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m))
TOVIX_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t))
TOVIX_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
TOVIX_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
TOVIX_FORWARD(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))
TOVIX_FORWARD(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))
TOVIX_FORWARD(int, sem_wait, (sem_t * s), (s))
TOVIX_FORWARD(int, sem_timedwait, (sem_t * s, const struct timespec* t), (s, t))

namespace tovix::testing {

std::size_t lock_count() noexcept { return t_locks; }

}  // namespace tovix::testing
