// Symbol visibility for the Zarorove shared library.
//
// The library is built with -fvisibility=hidden: only declarations marked
// ZAROROVE_API are part of its dynamic interface. Internal classes carry no
// mark and stay local to the library.
#ifndef ZAROROVE_EXPORT_H
#define ZAROROVE_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define ZAROROVE_API __attribute__((visibility("default")))
#define ZAROROVE_LOCAL __attribute__((visibility("hidden")))
#define ZAROROVE_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define ZAROROVE_API
#define ZAROROVE_LOCAL
#define ZAROROVE_PRINTF(fmtIndex, firstArg)
#endif

#endif // ZAROROVE_EXPORT_H
