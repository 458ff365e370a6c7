// Includes Loki's flex_string before Zarorove's headers: must not compile.
#include <loki/flex/flex_string.h>

#include "Zarorove/Sorvo.h"

int main() { return 0; }
