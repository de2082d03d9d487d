#pragma once
// The control library keeps its forms' values in the suite's shared property bag.
#include "platform/ui/property_bag/property_bag.h"

namespace corvalen {
using PropertyBag = platform::ui::PropertyBag;
}  // namespace corvalen
