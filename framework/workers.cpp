#include "framework/guard.h"

#if defined(_WIN32) && defined(_OPENMP)
#include <omp.h>
#endif

namespace vrlu {

// A hard pause releases the calling thread's pool: its workers are told to
// exit and joined before the call returns. The next parallel loop starts a
// new pool.
void end_worker_threads() noexcept {
#if defined(_WIN32) && defined(_OPENMP)
    if (omp_get_level() == 0) omp_pause_resource_all(omp_pause_hard);
#endif
}

}  // namespace vrlu
