// Small operating-system layer of scanhost: millisecond ticks, secure random
// bytes, MD5 and the scaling of time-outs.  Everything above it uses these
// calls instead of the system's own, so that tests can move the clock across
// the 32-bit wrap and shorten long waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Milliseconds since an arbitrary start, wrapping at 2^32.  Two ticks are
// compared by the sign of their difference (plat_tick_before), never by '<'.
uint32_t plat_ticks();

// True when tick a lies before tick b (within half the 32-bit range).
inline bool plat_tick_before(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

// Sleeps ms milliseconds (signals do not cut it short).
void plat_sleep_ms(uint32_t ms);

// Fills buf with n bytes from the kernel's random source; false on failure
// (the buffer is then not to be used).
bool plat_random_bytes(void *buf, size_t n);

// MD5 digest of data into out (16 bytes); false when the library fails.
bool plat_md5(const void *data, size_t n, unsigned char out[16]);

// A time-out of ms milliseconds as this process applies it.  A build with
// test hooks divides it by the divisor that SCANHOST_TEST_TIME_DIVISOR sets
// (at least 1 ms remains for a non-zero time-out).
uint32_t plat_timeout_ms(uint32_t ms);

#ifdef SCANHOST_TEST_HOOKS
// Offset added to every tick; SCANHOST_TEST_TICK_OFFSET sets it at the first
// tick read, this call at any time.
void plat_set_tick_offset(uint32_t offset);
void plat_set_time_divisor(uint32_t divisor);
#endif
