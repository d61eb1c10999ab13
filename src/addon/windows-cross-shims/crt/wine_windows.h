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
