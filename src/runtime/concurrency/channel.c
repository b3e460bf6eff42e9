/* Channels: a ring of 64-bit words that grows instead of blocking a sender
 * (twice the capacity, 4 from 0), and receivers that wait parked for a
 * word, each word sent waking one of them. The ring is scanned by the
 * collector, since a word may be the only reference to a string; a
 * received slot is cleared at once. When the larger ring cannot be had,
 * the sender waits parked, like a receiver, until a receive makes room
 * (each receive wakes one such sender); the channel tries to grow again
 * only once it has been emptied, since each try may cost a collection. A
 * ring that cannot be made at all ends the program as every table of the
 * runtime does. */
#include "scheduler.h"

struct ChannelRecord {
    int64_t* ring;
    int64_t cap;
    int64_t head;
    int64_t tail;
    int64_t count;
    pthread_mutex_t cs;
    ZelkWaitList receivers; /* waiting for a word */
    ZelkWaitList senders;   /* waiting for room in a ring that could not grow */
    bool refused;           /* the ring could not grow since it was last empty */
};

#define CHANNEL_CAP_MAX ((int64_t)1 << 56)

ZELK_API ChannelRecord* zelk_channel_new(int64_t cap) {
    if (cap < 0) cap = 0;
    ChannelRecord* ch = zelk_table_calloc(1, sizeof *ch, "channel");
    int64_t* ring = cap < CHANNEL_CAP_MAX ? zelk_scanned_calloc((size_t)cap * sizeof *ring) : NULL;
    if (!ring) zelk_out_of_memory("channel ring");
    ch->ring = ring;
    ch->cap = cap;
    zelk_mutex_init_spinning(&ch->cs);
    return ch;
}

/* Called with the lock held on a full channel; returns with it held, the
 * ring grown or the sender woken from its wait for room. The larger ring
 * is allocated outside the lock; when another sender grew the channel
 * meanwhile it is dropped. */
static void channel_grow(ChannelRecord* ch) {
    if (ch->refused) {
        zelk_wait(&ch->senders, &ch->cs, ZELK_WAIT_OTHER, ch);
        return;
    }
    int64_t want = ch->cap ? ch->cap * 2 : 4;
    pthread_mutex_unlock(&ch->cs);
    int64_t* ring = want < CHANNEL_CAP_MAX ? zelk_scanned_calloc((size_t)want * sizeof *ring) : NULL;
    zelk_lock_parked(&ch->cs);
    if (!ring) {
        if (ch->cap == 0) zelk_out_of_memory("channel ring"); /* no receiver can make room */
        ch->refused = true;
        return;
    }
    int64_t* old = NULL;
    if (ch->cap < want) {
        for (int64_t i = 0; i < ch->count; i++) ring[i] = ch->ring[(ch->head + i) % ch->cap];
        old = ch->ring;
        ch->ring = ring;
        ch->head = 0;
        ch->tail = ch->count;
        ch->cap = want;
        ring = NULL;
    }
    zelk_scanned_free(old);
    zelk_scanned_free(ring);
}

ZELK_API void zelk_channel_send(ChannelRecord* ch, int64_t word) {
    if (!ch) zelk_die("zelk: Send em channel nulo\n");
    zelk_thread(); /* a sender is a unit: it may wake a receiver */
    zelk_lock_parked(&ch->cs);
    while (ch->count >= ch->cap) channel_grow(ch);
    ch->ring[ch->tail] = word;
    ch->tail = (ch->tail + 1) % ch->cap;
    ch->count++;
    zelk_wake_one(&ch->receivers, false);
    pthread_mutex_unlock(&ch->cs);
}

ZELK_API int64_t zelk_channel_receive(ChannelRecord* ch) {
    if (!ch) zelk_die("zelk: Receive em channel nulo\n");
    zelk_lock_parked(&ch->cs);
    while (ch->count == 0) zelk_wait(&ch->receivers, &ch->cs, ZELK_WAIT_OTHER, ch);
    int64_t word = ch->ring[ch->head];
    ch->ring[ch->head] = 0;
    ch->head = (ch->head + 1) % ch->cap;
    ch->count--;
    if (ch->count == 0) ch->refused = false;
    zelk_wake_one(&ch->senders, false);
    pthread_mutex_unlock(&ch->cs);
    return word;
}
