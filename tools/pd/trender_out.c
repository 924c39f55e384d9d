/* trender_out~ CHANNELS - writes its CHANNELS signal inlets as a stream of raw
   interleaved samples, for tools/render.

   "open RING SLOTS SLOT_BYTES DATA_FD FREE_FD" maps the ring (trender_io.h) that the
   draining process empties: each full slot's byte count goes out on DATA_FD, and a
   slot is filled again once it has come back on FREE_FD (the perform routine waits
   for it, which is the point in an offline render). "length HIGH LOW" writes HIGH *
   65536 + LOW frames (two numbers, since a count beyond 2^24 is not exact as one
   float), then ends the stream, reports the count and the peak magnitude and quits Pd.
   "auto START_HIGH START_LOW HOLD LIMIT_HIGH LIMIT_LOW THRESHOLD" instead ends after
   the first HOLD frames, from frame START on, in which every inlet stayed below
   THRESHOLD in magnitude (a sample that is not a number counts as loud), or after
   LIMIT frames. Samples are copied bit for bit. Offline use only. */
#include <stdlib.h>

#include "m_pd.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#define TRENDER_SSE2 1
#else
#define TRENDER_SSE2 0 /* the scalar loops do it all */
#endif
#include "trender_io.h"

static t_class* trender_out_class;

typedef struct {
    t_object obj;
    t_float scalar;
    int channels;
    trender_ring ring;
    trender_batch filled; /* full slots not yet handed over */
    int slot, have_slot, in_flight;
    size_t fill;              /* bytes in the current slot */
    long long written, limit; /* frames */
    long long start, hold, quiet;
    t_sample peak;
    float tops[16]; /* four vectors of running maxima (32-bit samples) */
    t_sample threshold;
    int automatic, done, failed, not_a_number;
    t_sample** in;
    t_clock* finish;
} t_trender_out;

/* Sends the current slot, if it holds anything. */
static void trender_out_send(t_trender_out* x)
{
    if (!x->have_slot || x->fill == 0) return;
    if (!trender_batch_add(&x->filled, x->ring.data_fd, (uint32_t)x->fill)) x->failed = EPIPE;
    x->slot = (x->slot + 1) % x->ring.slots;
    x->in_flight++;
    x->have_slot = 0;
}

/* Makes the next slot current, waiting for one to come back when all are out. */
static int trender_out_take_slot(t_trender_out* x)
{
    if (x->have_slot) return 1;
    if (x->in_flight == x->ring.slots) {
        uint32_t index;
        /* before waiting for a slot to come back, the full ones go out */
        if (x->filled.count && !trender_ready(x->ring.free_fd) &&
            !trender_batch_flush(&x->filled, x->ring.data_fd)) {
            x->failed = EPIPE;
            return 0;
        }
        if (!trender_token_read(x->ring.free_fd, &index)) {
            x->failed = EPIPE;
            return 0;
        }
        x->in_flight--;
    }
    x->have_slot = 1;
    x->fill = 0;
    return 1;
}

/* Interleaves `count` frames of the inlets, from frame `from` on, into dst, bit for bit
   (moves and shuffles only). */
static void trender_out_interleave(t_sample* const* in, int k, int from, int count, char* dst)
{
    if (k == 1) {
        memcpy(dst, in[0] + from, sizeof(t_sample) * (size_t)count);
        return;
    }
    int i = 0;
#if PD_FLOATSIZE == 32 && TRENDER_SSE2
    if (k == 2) {
        const t_sample* l = in[0] + from;
        const t_sample* r = in[1] + from;
        for (; i + 4 <= count; i += 4) {
            __m128 a = _mm_loadu_ps(l + i), b = _mm_loadu_ps(r + i);
            _mm_storeu_ps((float*)(void*)(dst + 8 * (size_t)i), _mm_unpacklo_ps(a, b));
            _mm_storeu_ps((float*)(void*)(dst + 8 * (size_t)i + 16), _mm_unpackhi_ps(a, b));
        }
    }
#endif
    for (int c = 0; c < k; ++c) {
        const t_sample* src = in[c] + from;
        char* p = dst + sizeof(t_sample) * ((size_t)i * (size_t)k + (size_t)c);
        for (int j = i; j < count; ++j, p += sizeof(t_sample) * (size_t)k)
            memcpy(p, src + j, sizeof(t_sample));
    }
}

static void trender_out_store(t_trender_out* x, int count)
{
    const size_t frame = sizeof(t_sample) * (size_t)x->channels;
    int from = 0;
    while (count > 0 && !x->failed) {
        if (!trender_out_take_slot(x)) return;
        size_t room = (x->ring.slot_bytes - x->fill) / frame;
        int take = count < (int)room ? count : (int)room;
        trender_out_interleave(x->in, x->channels, from, take,
                               x->ring.base + (size_t)x->slot * x->ring.slot_bytes + x->fill);
        x->fill += frame * (size_t)take;
        from += take;
        count -= take;
        if (x->fill + frame > x->ring.slot_bytes) trender_out_send(x);
    }
    if (x->have_slot && !x->failed) {
        /* the lines of the next block, last read by the drainer on another processor:
           asked for now, they are here to be written when the block comes */
        char* next = x->ring.base + (size_t)x->slot * x->ring.slot_bytes + x->fill;
        size_t room = x->ring.slot_bytes - x->fill;
        size_t ahead = frame * (size_t)from < room ? frame * (size_t)from : room;
        for (size_t b = 0; b < ahead; b += 64) __builtin_prefetch(next + b, 1, 3);
    }
}

/* The largest magnitude so far; a sample that is not a number is noted apart. With
   32-bit samples the maxima run in four vectors kept in x->tops across blocks (so that
   no step waits for the one before), folded into x->peak only for the report. */
static void trender_out_measure(t_trender_out* x, int count)
{
#if PD_FLOATSIZE == 32 && TRENDER_SSE2
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 top0 = _mm_loadu_ps(x->tops), top1 = _mm_loadu_ps(x->tops + 4);
    __m128 top2 = _mm_loadu_ps(x->tops + 8), top3 = _mm_loadu_ps(x->tops + 12);
    __m128 odd = _mm_setzero_ps();
#endif
    for (int c = 0; c < x->channels; ++c) {
        const t_sample* src = x->in[c];
        int i = 0, not_a_number = 0;
        t_sample peak = x->peak;
#if PD_FLOATSIZE == 32 && TRENDER_SSE2
        for (; i + 16 <= count; i += 16) {
            __m128 v0 = _mm_loadu_ps(src + i), v1 = _mm_loadu_ps(src + i + 4);
            __m128 v2 = _mm_loadu_ps(src + i + 8), v3 = _mm_loadu_ps(src + i + 12);
            top0 = _mm_max_ps(_mm_and_ps(v0, magnitude), top0);
            top1 = _mm_max_ps(_mm_and_ps(v1, magnitude), top1);
            top2 = _mm_max_ps(_mm_and_ps(v2, magnitude), top2);
            top3 = _mm_max_ps(_mm_and_ps(v3, magnitude), top3);
            odd = _mm_or_ps(odd,
                            _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(v0, v0), _mm_cmpunord_ps(v1, v1)),
                                      _mm_or_ps(_mm_cmpunord_ps(v2, v2), _mm_cmpunord_ps(v3, v3))));
        }
        for (; i + 4 <= count; i += 4) {
            __m128 v = _mm_loadu_ps(src + i);
            top0 = _mm_max_ps(_mm_and_ps(v, magnitude), top0);
            odd = _mm_or_ps(odd, _mm_cmpunord_ps(v, v));
        }
#endif
        for (; i < count; ++i) {
            t_sample m = src[i] < 0 ? -src[i] : src[i];
            peak = m > peak ? m : peak;
            not_a_number |= m != m;
        }
        x->peak = peak;
        x->not_a_number |= not_a_number;
    }
#if PD_FLOATSIZE == 32 && TRENDER_SSE2
    _mm_storeu_ps(x->tops, top0);
    _mm_storeu_ps(x->tops + 4, top1);
    _mm_storeu_ps(x->tops + 8, top2);
    _mm_storeu_ps(x->tops + 12, top3);
    x->not_a_number |= _mm_movemask_ps(odd) != 0;
#endif
}

/* The peak of everything measured. */
static t_sample trender_out_peak(const t_trender_out* x)
{
    t_sample peak = x->peak;
    for (int j = 0; j < 16; ++j) peak = x->tops[j] > peak ? x->tops[j] : peak;
    return peak;
}

static t_int* trender_out_perform(t_int* w)
{
    t_trender_out* x = (t_trender_out*)w[1];
    int n = (int)w[2];
    if (x->done || !x->ring.base) return w + 3;
    int count = n;
    if (x->limit - x->written < count) {
        count = (int)(x->limit - x->written);
        x->done = 1;
    }
    if (x->automatic) {
        /* frames from START on: the first one that completes HOLD quiet frames ends it */
        for (int i = (int)(x->start > x->written
                               ? (x->start - x->written < count ? x->start - x->written : count)
                               : 0);
             i < count; ++i) {
            int loud = 0;
            for (int c = 0; c < x->channels; ++c) {
                t_sample v = x->in[c][i];
                if (!((v < 0 ? -v : v) < x->threshold)) loud = 1;
            }
            x->quiet = loud ? 0 : x->quiet + 1;
            if (x->quiet >= x->hold) {
                count = i + 1;
                x->done = 1;
                break;
            }
        }
    }
    trender_out_store(x, count);
    trender_out_measure(x, count);
    x->written += count;
    if (x->written >= x->limit) x->done = 1;
    if (x->failed) x->done = 1;
    if (x->done) {
        trender_out_send(x);
        if (!trender_batch_flush(&x->filled, x->ring.data_fd)) x->failed = EPIPE;
        trender_token_write(x->ring.data_fd, 0);
        clock_delay(x->finish, 0);
    }
    return w + 3;
}

static void trender_out_dsp(t_trender_out* x, t_signal** sp)
{
    for (int c = 0; c < x->channels; ++c) x->in[c] = sp[c]->s_vec;
    dsp_add(trender_out_perform, 2, x, (t_int)sp[0]->s_n);
}

static void trender_out_open(t_trender_out* x, t_symbol* path, t_floatarg slots,
                             t_floatarg slot_bytes, t_floatarg data_fd, t_floatarg free_fd)
{
    trender_ring_unmap(&x->ring);
    x->slot = x->have_slot = x->in_flight = 0;
    x->fill = 0;
    x->written = 0;
    x->quiet = 0;
    x->peak = 0;
    for (int j = 0; j < 16; ++j) x->tops[j] = 0;
    x->not_a_number = 0;
    x->done = x->failed = 0;
    size_t frame = sizeof(t_sample) * (size_t)x->channels;
    if (slots < 1 || slot_bytes < frame) {
        pd_error(x, "trender_out~: open RING SLOTS SLOT_BYTES DATA_FD FREE_FD");
        return;
    }
    int e = trender_ring_map(&x->ring, path->s_name, (int)slots, (size_t)slot_bytes, (int)data_fd,
                             (int)free_fd);
    trender_batch_clear(&x->filled, (int)slots);
    if (e) pd_error(x, "trender_out~: %s: %s", path->s_name, strerror(e));
}

static long long trender_out_count(t_floatarg high, t_floatarg low)
{
    return (long long)high * 65536 + (long long)low;
}

static void trender_out_length(t_trender_out* x, t_floatarg high, t_floatarg low)
{
    x->automatic = 0;
    x->limit = trender_out_count(high, low);
}

static void trender_out_auto(t_trender_out* x, t_symbol* s, int argc, t_atom* argv)
{
    (void)s;
    if (argc != 6) {
        pd_error(x, "trender_out~: auto START_HIGH START_LOW HOLD LIMIT_HIGH LIMIT_LOW THRESHOLD");
        return;
    }
    x->automatic = 1;
    x->start = trender_out_count(atom_getfloat(argv), atom_getfloat(argv + 1));
    x->hold = atom_getfloat(argv + 2) < 1 ? 1 : (long long)atom_getfloat(argv + 2);
    x->limit = trender_out_count(atom_getfloat(argv + 3), atom_getfloat(argv + 4));
    x->threshold = atom_getfloat(argv + 5);
}

static void trender_out_end(t_trender_out* x)
{
    if (x->failed) pd_error(x, "trender_out~: write error: %s", strerror(x->failed));
    if (x->not_a_number)
        post("trender_out~: %lld frames, peak nan", x->written);
    else
        post("trender_out~: %lld frames, peak %.9g", x->written, (double)trender_out_peak(x));
    t_symbol* pd = gensym("pd");
    if (pd->s_thing) pd_typedmess(pd->s_thing, gensym("quit"), 0, 0);
}

static void* trender_out_new(t_floatarg channels)
{
    t_trender_out* x = (t_trender_out*)pd_new(trender_out_class);
    x->scalar = 0;
    x->channels = channels < 1 ? 1 : (int)channels;
    trender_ring_clear(&x->ring);
    trender_batch_clear(&x->filled, 1);
    x->slot = x->have_slot = x->in_flight = 0;
    x->fill = 0;
    x->written = x->start = x->quiet = 0;
    x->peak = 0;
    for (int j = 0; j < 16; ++j) x->tops[j] = 0;
    x->limit = 0;
    x->hold = 1;
    x->threshold = 0;
    x->automatic = x->done = x->failed = x->not_a_number = 0;
    x->in = (t_sample**)getbytes(sizeof(t_sample*) * (size_t)x->channels);
    x->finish = clock_new(x, (t_method)trender_out_end);
    for (int c = 1; c < x->channels; ++c) inlet_new(&x->obj, &x->obj.ob_pd, &s_signal, &s_signal);
    return x;
}

static void trender_out_free(t_trender_out* x)
{
    trender_ring_unmap(&x->ring);
    freebytes(x->in, sizeof(t_sample*) * (size_t)x->channels);
    clock_free(x->finish);
}

void trender_out_tilde_setup(void)
{
    trender_out_class =
        class_new(gensym("trender_out~"), (t_newmethod)(void (*)(void))trender_out_new,
                  (t_method)trender_out_free, sizeof(t_trender_out), CLASS_DEFAULT, A_DEFFLOAT, 0);
    CLASS_MAINSIGNALIN(trender_out_class, t_trender_out, scalar);
    class_addmethod(trender_out_class, (t_method)trender_out_dsp, gensym("dsp"), A_CANT, 0);
    class_addmethod(trender_out_class, (t_method)trender_out_open, gensym("open"), A_SYMBOL,
                    A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT, 0);
    class_addmethod(trender_out_class, (t_method)trender_out_length, gensym("length"), A_FLOAT,
                    A_DEFFLOAT, 0);
    class_addmethod(trender_out_class, (t_method)trender_out_auto, gensym("auto"), A_GIMME, 0);
    post("trender_out~: %d-byte samples", (int)sizeof(t_sample));
}
