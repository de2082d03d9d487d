#pragma once
// The worker's own state, which no other program reads.
#include <QString>

namespace Quillane {

// The iPod the jobs work on: its drive letter and colon ("E:"), set where the worker starts
// and finds the iPod; empty when none was found.
extern QString gIPodRoot;

}  // namespace Quillane
