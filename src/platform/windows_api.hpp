// The Windows API, included through here only: <windows.h> without the parts the program
// never uses (WIN32_LEAN_AND_MEAN) and without its min and max macros (NOMINMAX). The headers
// the lean form leaves out (mmsystem, wincrypt, winsock2, shellapi) follow it where needed.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
