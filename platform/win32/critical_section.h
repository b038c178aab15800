// Critical sections: re-entrant for the thread that owns one.  The verifier reports a section
// deleted while held, left by a thread that does not own it, or used before it was initialised.
#pragma once

#include "platform/win32/win32_types.h"

// The record a program keeps; the system's bookkeeping behind it is reached through `Impl`.
struct CRITICAL_SECTION {
  void* Impl;             // the system's record, null before InitializeCriticalSection
  DWORD OwningThread;     // Win32 thread id of the owner, 0 when free
  LONG RecursionCount;    // how often the owner entered it
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
// Waits (on the virtual clock's scheduler) while another thread owns the section.
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
