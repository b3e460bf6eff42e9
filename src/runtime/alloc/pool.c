/* Size-class pools: 13 free lists of blocks of 8 << i bytes without headers
 * (the caller gives the size again on free). Blocks in use are scanned by
 * the collector; larger requests go to the C heap directly. */
#include "../runtime.h"

#define POOL_CLASSES 13
#define POOL_MAX 32768

static void* zelk_pool_bins[POOL_CLASSES];
static ZelkSpin zelk_pool_lock;

static int pool_class(uint64_t len) {
    int c = 0;
    while ((8ull << c) < len) c++;
    return c;
}

ZELK_API void* zelk_pool_alloc(uint64_t len) {
    if (len > POOL_MAX) return zelk_scanned_malloc(len);
    int c = pool_class(len);
    size_t size = (size_t)8 << c;
    zelk_spin_lock(&zelk_pool_lock);
    void* p = zelk_pool_bins[c];
    if (p) zelk_pool_bins[c] = *(void**)p;
    zelk_spin_unlock(&zelk_pool_lock);
    if (!p && !(p = malloc(size))) return NULL;
    memset(p, 0, size);
    zelk_blocks_add(p, size);
    return p;
}

ZELK_API void zelk_pool_free(void* block, uint64_t size) {
    if (!block) return;
    if (size > POOL_MAX) {
        zelk_scanned_free(block);
        return;
    }
    zelk_blocks_remove(block);
    int c = pool_class(size);
    zelk_spin_lock(&zelk_pool_lock);
    *(void**)block = zelk_pool_bins[c];
    zelk_pool_bins[c] = block;
    zelk_spin_unlock(&zelk_pool_lock);
}
