// Calling conventions of the Windows interfaces the libraries import and export.
// On x86 the imports are stdcall (callee removes the arguments); x86-64 has one convention.
#pragma once

#if defined(__i386__) || defined(_M_IX86)
#define PLATFORM_STDCALL __attribute__((stdcall))
#define PLATFORM_CDECL __attribute__((cdecl))
#else
#define PLATFORM_STDCALL
#define PLATFORM_CDECL
#endif

#if defined(_WIN32)
#define PLATFORM_IMPORT __declspec(dllimport)
#define PLATFORM_EXPORT __declspec(dllexport)
#else
#define PLATFORM_IMPORT
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#endif
