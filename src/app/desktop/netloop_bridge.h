// Lets the internet components' loop run inside the GUI's event loop on the GUI thread.
#pragma once

namespace sv {

// Watches the GUI thread's netloop descriptor and pumps it whenever it has work. Idempotent.
void InstallNetloopBridge();

} // namespace sv
