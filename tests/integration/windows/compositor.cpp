/*
 * Runs xcompmgr as a child for the object's life, judging both start and end by who owns the
 * selection, asked over a fresh connection each time.
 */
#include "integration/windows/compositor.h"

#include "integration/x11/fixture_client.h"
#include "platform/x11/compositing.h"

namespace brivel::testing {

using namespace std::chrono_literals;

bool compositing_manager_owned() {
  auto c = x11::XcbConnection::open();
  return c && x11::compositing_manager_present(*c);
}

Result<std::unique_ptr<Compositor>> Compositor::start() {
  // Checked before spawning, since another manager's ownership would satisfy the wait below.
  if (compositing_manager_owned()) return err("the display already has a compositing manager");
  proc::SpawnOptions options;
  options.program = "xcompmgr";
  auto child = proc::spawn(options);
  if (!child) return err("xcompmgr: " + child.error());
  std::unique_ptr<Compositor> c(new Compositor());
  c->child_ = std::move(*child);
  // On a timeout c is destroyed here, which kills and reaps the child.
  if (!eventually([] { return compositing_manager_owned(); }, 10s)) return err("xcompmgr did not take the selection");
  return c;
}

Compositor::~Compositor() {
  child_.kill();
  child_.wait();
  eventually([] { return !compositing_manager_owned(); }, 5s);
}

}  // namespace brivel::testing
