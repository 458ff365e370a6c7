// MiniStringStorage: a storage policy of the library's flex_string family
// that keeps one pointer per string, to a heap block holding the end, the end
// of storage and the characters. An empty string made fresh, copied from an
// empty one or built from empty text holds no block at all. A failed
// allocation is a broken precondition, reported through the assertion routine.
#ifndef ZAROROVE_COMPONENT_MINISTRINGSTORAGE_H
#define ZAROROVE_COMPONENT_MINISTRINGSTORAGE_H

#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/FlexString.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace Olvex {
namespace Component {

template <typename E, class A = std::allocator<E> >
class MiniStringStorage {
    struct Data {
        E* pEnd_;
        E* pEndOfMem_;
        E buffer_[1]; // the terminating zero has room beyond the capacity
    };

public:
    typedef E value_type;
    typedef E* iterator;
    typedef const E* const_iterator;
    typedef A allocator_type;
    typedef size_t size_type;
    typedef E& reference;

    MiniStringStorage(const MiniStringStorage& rhs) : pData_(nullptr) {
        const size_type sz = rhs.size();
        if (sz) {
            pData_ = allocate(sz);
            copyChars(rhs.begin(), sz, pData_->buffer_);
            setEnd(pData_->buffer_ + sz);
        }
    }

    explicit MiniStringStorage(const A&) : pData_(nullptr) {}

    MiniStringStorage(const E* s, size_type len, const A&) : pData_(nullptr) {
        if (len) {
            pData_ = allocate(len);
            copyChars(s, len, pData_->buffer_);
            setEnd(pData_->buffer_ + len);
        }
    }

    MiniStringStorage(size_type len, E c, const A&) : pData_(nullptr) {
        if (len) {
            pData_ = allocate(len);
            for (size_type i = 0; i < len; ++i)
                pData_->buffer_[i] = c;
            setEnd(pData_->buffer_ + len);
        }
    }

    MiniStringStorage& operator=(const MiniStringStorage& rhs) {
        if (this == &rhs)
            return *this;
        const size_type sz = rhs.size();
        if (sz == 0) {
            if (pData_)
                setEnd(pData_->buffer_);
            return *this;
        }
        reserve(sz);
        copyChars(rhs.begin(), sz, pData_->buffer_);
        setEnd(pData_->buffer_ + sz);
        return *this;
    }

    ~MiniStringStorage() { std::free(pData_); }

    iterator begin() { return pData_ ? pData_->buffer_ : emptyText(); }
    const_iterator begin() const { return pData_ ? pData_->buffer_ : emptyText(); }
    iterator end() { return pData_ ? pData_->pEnd_ : emptyText(); }
    const_iterator end() const { return pData_ ? pData_->pEnd_ : emptyText(); }

    size_type size() const { return pData_ ? size_type(pData_->pEnd_ - pData_->buffer_) : 0; }
    // No object may be larger than the largest pointer difference.
    size_type max_size() const { return (size_type(PTRDIFF_MAX) - sizeof(Data)) / sizeof(E) - 1; }
    size_type capacity() const { return pData_ ? size_type(pData_->pEndOfMem_ - pData_->buffer_) : 0; }

    void reserve(size_type res_arg) {
        if (res_arg <= capacity())
            return;
        regrow(res_arg);
    }

    template <class ForwardIterator>
    void append(ForwardIterator b, ForwardIterator e) {
        const size_type sz = static_cast<size_type>(std::distance(b, e));
        if (sz == 0)
            return;
        const size_type oldSize = size();
        const size_type needed = oldSize + sz;
        if (needed > capacity()) {
            // A new block first, then the copy: the source may lie in the
            // old block, which is freed only afterwards.
            Data* fresh = allocate(grown(needed));
            copyChars(begin(), oldSize, fresh->buffer_);
            E* out = fresh->buffer_ + oldSize;
            for (; b != e; ++b)
                *out++ = *b;
            std::free(pData_);
            pData_ = fresh;
            setEnd(out);
            return;
        }
        E* out = pData_->pEnd_;
        for (; b != e; ++b)
            *out++ = *b;
        setEnd(out);
    }

    void resize(size_type newSize, E fill) {
        const size_type oldSize = size();
        if (newSize == oldSize)
            return;
        if (newSize > oldSize) {
            reserve(newSize);
            for (E* p = pData_->buffer_ + oldSize; p != pData_->buffer_ + newSize; ++p)
                *p = fill;
        }
        setEnd(pData_->buffer_ + newSize);
    }

    void swap(MiniStringStorage& rhs) { std::swap(pData_, rhs.pData_); }

    // The terminating zero is kept by every change of the end, so reading
    // the text writes nothing.
    const E* c_str() const { return begin(); }

    const E* data() const { return begin(); }

    A get_allocator() const { return A(); }

private:
    // Used where no block exists: begin() == end(), and c_str() is "".
    static E* emptyText() {
        static E empty[1] = {E()};
        return empty;
    }

    static void copyChars(const E* from, size_type n, E* to) {
        for (size_type i = 0; i < n; ++i)
            to[i] = from[i];
    }

    size_type grown(size_type needed) const {
        const size_type cap = capacity();
        const size_type wider = cap + cap / 2;
        return wider > needed && wider <= max_size() ? wider : needed;
    }

    // A block for `capacity` characters (plus the terminating zero), empty.
    Data* allocate(size_type capacity) const {
        ZAROROVE_ASSERT(capacity <= max_size(), "Src/Component/MiniStringStorage", 41);
        Data* block = static_cast<Data*>(std::malloc(sizeof(Data) + capacity * sizeof(E)));
        ZAROROVE_ASSERT(block != 0, "Src/Component/MiniStringStorage", 44);
        block->pEnd_ = block->buffer_;
        block->buffer_[0] = E();
        block->pEndOfMem_ = block->buffer_ + capacity;
        return block;
    }

    void regrow(size_type capacity) {
        const size_type sz = size();
        Data* fresh = allocate(capacity);
        copyChars(begin(), sz, fresh->buffer_);
        std::free(pData_);
        pData_ = fresh;
        setEnd(fresh->buffer_ + sz);
    }

    void setEnd(E* end) {
        pData_->pEnd_ = end;
        *end = E();
    }

    Data* pData_;
};

} // namespace Component
} // namespace Olvex

#endif // ZAROROVE_COMPONENT_MINISTRINGSTORAGE_H
