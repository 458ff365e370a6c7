#include "Legacy/Process.h"

#include "Zarorove/Sorvo/Process.h"

#include "Platform/ThreadExit.h"

void runSystemCall(const char* command) { (void)Olvex::Sorvo::systemCall(command); }

void exitThread(void*) { Olvex::Platform::exitCurrentThread(); }
