#pragma once
// What the libraries export: symbols are hidden unless marked, so a host application sees
// the installed headers' classes and functions and nothing of the internals.
#if defined(_WIN32)
#define VX_EXPORT __declspec(dllexport)
#else
#define VX_EXPORT __attribute__((visibility("default")))
#endif
