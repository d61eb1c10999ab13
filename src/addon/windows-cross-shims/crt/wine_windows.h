/* Included before every file of the cross build: what Wine's Windows headers
   lack or spell otherwise than the Windows SDK, for the headers of libuv. */
#pragma once

/* Wine's winsock2.h has no WSAAPI, which libuv's win.h names. */
#ifndef WSAAPI
#define WSAAPI __stdcall
#endif

/* Wine's winnt.h defines _InterlockedCompareExchange128 itself when the
   compiler is not MSVC, but clang for the MSVC target has it built in; its
   definition is moved to a name of its own. */
#define _InterlockedCompareExchange128 hivekit_InterlockedCompareExchange128

/* On i386 Wine's winnt.h defines, inline, the 64-bit and pointer interlocked
   functions that MSVC has only for 64-bit targets, which clang has built in for
   i386 too; those definitions are moved to names of their own as well. */
#ifdef __i386__
#define _InterlockedAnd64 hivekit_InterlockedAnd64
#define _InterlockedCompareExchangePointer hivekit_InterlockedCompareExchangePointer
#define _InterlockedDecrement64 hivekit_InterlockedDecrement64
#define _InterlockedExchangeAdd64 hivekit_InterlockedExchangeAdd64
#define _InterlockedExchangePointer hivekit_InterlockedExchangePointer
#define _InterlockedIncrement64 hivekit_InterlockedIncrement64
#define _InterlockedOr64 hivekit_InterlockedOr64
#define _InterlockedXor64 hivekit_InterlockedXor64
#endif
