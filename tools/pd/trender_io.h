/* What trender_in~ and trender_out~ share: a ring of slots in a shared memory file
   and the pipes that pass the slots back and forth.

   A slot holds whole frames of interleaved raw samples (t_sample, host byte order). The
   side that fills a slot sends its byte count as one 4-byte token on the data pipe;
   the side that empties it sends the slot's index back on the free pipe. A token of 0
   bytes, or the end of the data pipe, ends the stream. So the samples are copied once
   on each side, and the pipes carry four bytes per slot. Pd writes its tokens in
   batches (trender_batch), and before it waits for a token it writes what it holds,
   so that the other side never waits for a slot that Pd is done with. */
#ifndef TRENDER_IO_H
#define TRENDER_IO_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

typedef struct {
    char* base;        /* the mapped ring */
    size_t slot_bytes; /* bytes of one slot */
    int slots;
    int data_fd, free_fd;
} trender_ring;

static void trender_ring_clear(trender_ring* r)
{
    r->base = NULL;
    r->slot_bytes = 0;
    r->slots = 0;
    r->data_fd = r->free_fd = -1;
}

/* Maps `slots` slots of `slot_bytes` from the file at path; 0 on success, else errno. */
static int trender_ring_map(trender_ring* r, const char* path, int slots, size_t slot_bytes,
                            int data_fd, int free_fd)
{
    int fd = open(path, O_RDWR);
    if (fd < 0) return errno;
    void* p = mmap(NULL, (size_t)slots * slot_bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int e = errno;
    close(fd);
    if (p == MAP_FAILED) return e;
    r->base = (char*)p;
    r->slots = slots;
    r->slot_bytes = slot_bytes;
    r->data_fd = data_fd;
    r->free_fd = free_fd;
    return 0;
}

static void trender_ring_unmap(trender_ring* r)
{
    if (r->base) munmap(r->base, (size_t)r->slots * r->slot_bytes);
    if (r->data_fd >= 0) close(r->data_fd);
    if (r->free_fd >= 0) close(r->free_fd);
    trender_ring_clear(r);
}

/* Reads one token; 1 when one came, 0 at the end of the pipe or on an error. */
static int trender_token_read(int fd, uint32_t* token)
{
    char* p = (char*)token;
    size_t got = 0;
    while (got < sizeof *token) {
        ssize_t r = read(fd, p + got, sizeof *token - got);
        if (r > 0)
            got += (size_t)r;
        else if (r == 0 || errno != EINTR)
            return 0;
    }
    return 1;
}

/* Writes `count` tokens at once; 1 on success. */
static int trender_tokens_write(int fd, const uint32_t* tokens, int count)
{
    const char* p = (const char*)tokens;
    size_t put = 0, size = sizeof *tokens * (size_t)count;
    while (put < size) {
        ssize_t r = write(fd, p + put, size - put);
        if (r > 0)
            put += (size_t)r;
        else if (r < 0 && errno != EINTR)
            return 0;
    }
    return 1;
}

static inline int trender_token_write(int fd, uint32_t token)
{
    return trender_tokens_write(fd, &token, 1);
}

/* 1 when a read of fd would not wait (a token, the end, or an error is there). */
static int trender_ready(int fd)
{
    struct pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    return poll(&p, 1, 0) != 0;
}

/* Tokens held back to be written several at a time: every write to a pipe wakes the
   process that waits on it, which costs the writer (Pd) as much as 20 us on a virtual
   machine, so Pd hands slots over in batches of half a ring. */
#define TRENDER_BATCH_MAX 64

typedef struct {
    uint32_t tokens[TRENDER_BATCH_MAX];
    int count, batch;
} trender_batch;

static void trender_batch_clear(trender_batch* b, int slots)
{
    b->count = 0;
    b->batch = slots / 2 < 1 ? 1 : slots / 2 > TRENDER_BATCH_MAX ? TRENDER_BATCH_MAX : slots / 2;
}

/* Writes the held tokens; 1 on success. */
static int trender_batch_flush(trender_batch* b, int fd)
{
    int ok = b->count == 0 || trender_tokens_write(fd, b->tokens, b->count);
    b->count = 0;
    return ok;
}

/* Holds one more token, writing them all once a batch is full; 1 on success. */
static int trender_batch_add(trender_batch* b, int fd, uint32_t token)
{
    b->tokens[b->count++] = token;
    return b->count < b->batch || trender_batch_flush(b, fd);
}

#endif
