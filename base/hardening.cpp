#include "base/hardening.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace tainik {

void hardenProcess() {
  // Both, since each covers a case the other misses: a core_pattern that pipes dumps to a crash
  // collector ignores RLIMIT_CORE, and the dumpable flag returns to 1 across execve().
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace tainik
