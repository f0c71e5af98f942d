#pragma once
// How a held key reaches the app's windows.

namespace brivel::platform {

// Asks the X server to send a held key's repeats as presses only. Without this the server
// sends each repeat as a release and a press of one time stamp, and Qt tells them from a real
// release only when the press is already in its queue: on a busy machine it is not, and the
// pages see a fresh press. Logged and left as it was where the server has no XKB.
void use_detectable_key_repeat();

}  // namespace brivel::platform
