#pragma once
// The recorder's event callback. Set-up wraps the shell's emit in it; it only queues the
// event for delivery on the main thread and never waits, so the recorder may call it with
// the controller lock held and from any thread. Delivery failures are logged inside.
#include <functional>
#include <string>

#include "util/page_json.h"

namespace brivel::recorder {

using EmitFn = std::function<void(const std::string& event, const PageJson& payload)>;

}  // namespace brivel::recorder
