// A ready-made CThread whose work is a delegate: run a function or a member
// function on a named thread without deriving a class.
#ifndef ZAROROVE_SORVO_THREADLITE_H
#define ZAROROVE_SORVO_THREADLITE_H

#include "Zarorove/Export.h"
#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Thread.h"

namespace Olvex {
namespace Sorvo {

class ZAROROVE_API CThreadLite : public CThread {
public:
    /// The thread's work is proc(*this); it returns when looping() reads
    /// false (or earlier, which ends the thread). Starts nothing: call
    /// createThread().
    CThreadLite(TFunction1<void, CThreadLite&> proc, const char* name, int priority = 64, int policy = 0,
                int stackSize = 0);
    /// Stops the thread and waits for the function to return.
    virtual ~CThreadLite();

private:
    void threadProc() override;

    TFunction1<void, CThreadLite&>* m_proc;
};

} // namespace Sorvo
} // namespace Olvex

#endif // ZAROROVE_SORVO_THREADLITE_H
