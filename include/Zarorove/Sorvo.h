// Umbrella header: everything of Olvex::Sorvo: core runtime.
#ifndef ZAROROVE_SORVO_H
#define ZAROROVE_SORVO_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/FlexString.h"
#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/ThreadSpecific.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/Semaphore.h"
#include "Zarorove/Sorvo/AtomicCount.h"
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"
#include "Zarorove/Sorvo/Thread.h"
#include "Zarorove/Sorvo/ThreadManager.h"
#include "Zarorove/Sorvo/ThreadLite.h"
#include "Zarorove/Sorvo/Timer.h"
#include "Zarorove/Sorvo/TimerManager.h"
#include "Zarorove/Sorvo/Process.h"
#include "Zarorove/Sorvo/ReadWriteMutex.h"
#include "Zarorove/Sorvo/Version.h"
#include "Zarorove/Sorvo/FileSystem.h"
#include "Zarorove/Sorvo/File.h"
#include "Zarorove/Sorvo/LfsFile.h"
#include "Zarorove/Sorvo/FileFind.h"

#endif
