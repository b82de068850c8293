#include "shell/setup_hook.h"

namespace spindrel {

void setup_app(AppHandle&, std::shared_ptr<SharedStatus>) {
  // The now-playing outputs are started here once they exist.
}

}  // namespace spindrel
