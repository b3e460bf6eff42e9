/* Class descriptors: which payload words of a class's instances hold
 * references. Index 0 is never used; generated code registers its classes
 * at start-up in the order of its class numbering. */
#include "../gc/gc.h"

#define CLASS_DESC_MAX 255

static ClassDescriptor class_desc_table[CLASS_DESC_MAX + 1];
static int32_t class_desc_count;

ZELK_API int32_t zelk_set_class_desc(int32_t size, int32_t bitmapBytes, const uint8_t* bitmap) {
    gc_acquire();
    int32_t index = -1;
    if (class_desc_count < CLASS_DESC_MAX) {
        index = ++class_desc_count;
        class_desc_table[index] = (ClassDescriptor){
            size, bitmapBytes > 0 ? bitmapBytes : 0, bitmapBytes < 1 ? NULL : bitmap};
    }
    gc_release();
    return index;
}
