// The interface of the test component module: declared with default
// visibility so that its type information is one across the program and the
// module.
#ifndef ZAROROVE_TESTS_COMPONENT_TESTWIDGET_H
#define ZAROROVE_TESTS_COMPONENT_TESTWIDGET_H

#include "Zarorove/Component/Unknown.h"

class __attribute__((visibility("default"))) ITestWidget : public Olvex::Component::IUnknown {
public:
    /// The number1 of the description the widget was made for (-1: none).
    virtual int number() const = 0;
    /// Counter that the widget's destroy() increments.
    virtual void watchDestroy(int* counter) = 0;
    /// Which module made the widget.
    virtual const char* maker() const = 0;
};

#endif
