/*
** Telling AddressSanitizer and LeakSanitizer about memory that the region
** map and the pools manage themselves.  Without the sanitizers every
** macro is empty.
*/
#ifndef KVO_RT_ASAN_H
#define KVO_RT_ASAN_H

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVO_ASAN 1
#endif
#endif

#ifdef KVO_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define RT_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define RT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#define RT_IS_POISONED(p) __asan_address_is_poisoned((const void *)(p))
#define RT_LSAN_ROOT(p, n) __lsan_register_root_region((p), (n))
#define RT_LSAN_UNROOT(p, n) __lsan_unregister_root_region((p), (n))
#else
#define RT_POISON(p, n) ((void)(p), (void)(n))
#define RT_UNPOISON(p, n) ((void)(p), (void)(n))
#define RT_IS_POISONED(p) 0
#define RT_LSAN_ROOT(p, n) ((void)(p), (void)(n))
#define RT_LSAN_UNROOT(p, n) ((void)(p), (void)(n))
#endif

#endif
