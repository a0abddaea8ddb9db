/* whisper.cpp 1.9.1's ggml-cpu.c asks Windows not to slow its threads down with
   THREAD_POWER_THROTTLING_STATE, which Windows 10's SDK declares and mingw-w64 10
   does not. Given to the C compiler with -include; does nothing where the SDK has it. */
#ifndef ORVALIS_THREAD_POWER_THROTTLING_H
#define ORVALIS_THREAD_POWER_THROTTLING_H
#include <windows.h>
#ifndef THREAD_POWER_THROTTLING_CURRENT_VERSION
typedef struct _THREAD_POWER_THROTTLING_STATE {
  ULONG Version;
  ULONG ControlMask;
  ULONG StateMask;
} THREAD_POWER_THROTTLING_STATE;
#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1
#endif
#endif
