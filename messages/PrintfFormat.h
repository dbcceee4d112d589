#pragma once

// Lets the compiler check the arguments of a printf-style function (format is
// parameter f, the arguments start at a). The project formats in C99's
// dialect, which mingw calls gnu_printf (its plain printf is msvcrt's).
#if defined(__MINGW32__)
#define QUILLON_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__)
#define QUILLON_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define QUILLON_PRINTF_FORMAT(f, a)
#endif
