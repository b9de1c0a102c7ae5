#pragma once

namespace tainik {

// Keeps secrets (the vault key, the hub's TLS key) out of core dumps and away from other
// processes of the same user: marks the process non-dumpable (which also refuses them ptrace and
// /proc/<pid>/mem) and sets the core file size limit to zero. Call first thing in main(), before
// any secret exists.
void hardenProcess();

}  // namespace tainik
