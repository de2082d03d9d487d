#pragma once
// The wizard's one tag-library object: created as the start window finishes loading and
// released when it is asked to close.
#include <memory>

#include "backup/tags/clsAudioGenie.h"

namespace modAudioGenie {
extern std::unique_ptr<clsAudioGenie> gAudioGenie;
}
