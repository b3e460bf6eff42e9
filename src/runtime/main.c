/* The runtime library as one translation unit: the compiler builds the
 * runtime object from this file with a single "gcc -O2 -c main.c", and the
 * test build compiles the same file. Modules come in dependency order. */
#include "runtime.h"
#include "gc/gc.h"

#include "debug/link.c"
#include "debug/hooks.c"
#include "debug/commands.c"
#include "core/failure.c"
#include "core/crash.c"

#include "concurrency/thread.c"
#include "concurrency/tls.c"
#include "concurrency/handles.c"

#include "gc/state.c"
#include "gc/heap.c"
#include "gc/addrmap.c"
#include "gc/tables.c"
#include "gc/blocks.c"
#include "gc/roots.c"
#include "gc/barrier.c"

#include "alloc/classdesc.c"
#include "alloc/object.c"
#include "alloc/arena.c"
#include "alloc/pool.c"

#include "gc/crew.c"
#include "gc/mark.c"
#include "gc/verify.c"
#include "gc/collect.c"

#include "core/exc.c"
#include "core/exc_x86_64.c"
#include "core/startup.c"
#include "core/cwrap.c"

#include "collections/guard.c"
#include "collections/list.c"
#include "collections/map.c"
#include "collections/tuple.c"

#include "strings/query.c"
#include "strings/build.c"
#include "strings/convert.c"
#include "strings/split.c"
#include "strings/print.c"

#include "core/files.c"
#include "core/env.c"
#include "core/clock.c"
#include "core/math.c"
#include "core/json.c"

#include "concurrency/scheduler.h"
#include "concurrency/switch_x86_64.c"
#include "concurrency/stacks.c"
#include "concurrency/fiber.c"
#include "concurrency/park.c"
#include "concurrency/pool.c"
#include "concurrency/ccall.c"
#include "concurrency/tasks.c"
#include "concurrency/region.c"
#include "concurrency/objlock.c"
#include "concurrency/unwind.c"
#include "concurrency/channel.c"
#include "concurrency/mutex.c"
#include "concurrency/sync.c"
#include "concurrency/atomic.c"
#include "concurrency/coop.c"

#include "img/pixels.c"
#include "img/filters.c"
#include "img/ppm.c"
#include "img/png.c"

#include "net/socket.c"

#include "mem/raw.c"
