#include "worker/export/worker_state.h"

namespace Quillane {

QString gIPodRoot;

}  // namespace Quillane
