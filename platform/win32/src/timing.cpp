// Tick counts, sleeps and the multimedia time, all from the machine's clock.
#include "platform/clock/clock.h"
#include "platform/clock/dispatcher.h"
#include "platform/win32/sync.h"

extern "C" {

// Answers sleeps, tick counts and performance counter queries from the machine's clock, so they
// share one time source.
void WINAPI Sleep(DWORD milliseconds) {
    // INFINITE is singled out before scaling, or it would become a finite delay of about 49.7
    // days.
    machine::Delay(milliseconds == INFINITE
                       ? machine::kNever
                       : machine::Time(milliseconds) * machine::kTicksPerMillisecond);
}

// Wraps after 2^32 ms; unsigned differences survive one wrap: 0x10 - 0xFFFFFFF0 is 32.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(machine::TickCount64()); }
ULONGLONG WINAPI GetTickCount64() { return machine::TickCount64(); }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
    count->QuadPart = static_cast<LONGLONG>(machine::InterruptTime());
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = static_cast<LONGLONG>(machine::kTicksPerSecond);
    return TRUE;
}

DWORD WINAPI timeGetTime() { return static_cast<DWORD>(machine::TickCount64()); }

MMRESULT WINAPI timeBeginPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }
MMRESULT WINAPI timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

}  // extern "C"
