// Calling-convention and linkage macros shared by the module, the kernel and the hosts.
#pragma once

// The real host is 32-bit Windows: every export, kernel service and callback is stdcall
// there. Elsewhere the platform's default convention is used.
#if defined(__i386__) || defined(_M_IX86)
#define TK_STDCALL __attribute__((stdcall))
#else
#define TK_STDCALL
#endif

#ifdef __cplusplus
#define TK_EXTERN_C extern "C"
#else
#define TK_EXTERN_C
#endif

// The headers of host/ serve C11 hosts too. C has no fixed underlying type for an
// enumeration (its constants are int, which holds every value here), and a header function
// must be static inline there to need no external definition.
#ifdef __cplusplus
#define TK_ENUM(type) enum : type
#define TK_INLINE inline
#else
#define TK_ENUM(type) enum
#define TK_INLINE static inline
#endif

// Symbols of the stand-in kernel. On Windows the module imports them by ordinal through an
// import library built from tesskern.def, so no dllimport decoration is needed.
#if defined(_WIN32)
#define TK_EXPORT
#else
#define TK_EXPORT __attribute__((visibility("default")))
#endif
