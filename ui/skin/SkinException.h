#pragma once
// The one exception class of the skin engine: reading the package, parsing, building and saving forms. It carries
// only its message.
#include "base/Exceptions.h"

namespace ui {

BASE_EXCEPTION_CLASS(EQelSkinException, base::Exception);
// A component of the wrong class where the skin needs a certain one ("Invalid class typecast").
BASE_EXCEPTION_CLASS(EInvalidCast, base::Exception);

}  // namespace ui
