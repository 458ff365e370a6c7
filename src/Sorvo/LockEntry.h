// The entry points of the library's semaphore and read/write lock begin on a
// cache line. Their uncontended path is a handful of instructions, and how it
// falls across the processor's fetch blocks would otherwise depend on
// whatever the linker happens to place before them: a change of unrelated
// code once moved the read/write lock's uncontended cost by 5%.
#ifndef ZAROROVE_SRC_SORVO_LOCKENTRY_H
#define ZAROROVE_SRC_SORVO_LOCKENTRY_H

#define ZAROROVE_LOCK_ENTRY __attribute__((aligned(64)))

#endif // ZAROROVE_SRC_SORVO_LOCKENTRY_H
