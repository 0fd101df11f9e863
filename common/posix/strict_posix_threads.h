// Forced into every source of a build held to POSIX.1-2008 (STRICT_POSIX):
// libc++'s thread headers call pthread_cond_clockwait, which glibc declares
// only among its own extensions. Declared here, as glibc defines it, so the
// lookup threads build there too.
#pragma once

#if __has_include(<gnu/libc-version.h>)
// Before the first system header, as posix/file_system.cpp needs: POSIX with
// its X/Open part, still without GNU declarations.
#if !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif
#include <pthread.h>
#include <time.h>
#ifdef __cplusplus
extern "C" {
#endif
int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* abstime);
#ifdef __cplusplus
}
#endif
#endif
