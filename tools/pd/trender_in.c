/* trender_in~ CHANNELS - plays a stream of raw interleaved samples into CHANNELS signal
   outlets, for tools/render.

   "open RING SLOTS SLOT_BYTES DATA_FD FREE_FD" maps the ring (trender_io.h) that the
   feeding process fills and takes its slots as their tokens arrive on DATA_FD, handing
   each emptied slot back on FREE_FD. The samples are copied bit for bit. When the next
   slot has not come yet the perform routine waits for it, which is the point in an
   offline render: Pd runs exactly as fast as it is fed, and nothing is dropped or
   repeated. After the end of the stream the outlets are silent. Offline use only. */
#include <stdlib.h>

#include "m_pd.h"
#if defined(__SSE2__)
#include <xmmintrin.h>
#define TRENDER_SSE2 1
#else
#define TRENDER_SSE2 0 /* the scalar loops do it all */
#endif
#include "trender_io.h"

static t_class* trender_in_class;

typedef struct {
    t_object obj;
    int channels;
    trender_ring ring;
    trender_batch freed; /* emptied slots not yet handed back */
    int slot, have_slot, at_end;
    size_t fill, pos; /* bytes in the current slot, and bytes taken from it */
    t_sample** out;
} t_trender_in;

/* Copies `count` interleaved frames from src into the outlets from sample `at` on. */
static void trender_in_deinterleave(t_sample* const* out, int k, int at, int count, const char* src)
{
    const size_t frame = sizeof(t_sample) * (size_t)k;
    int j = 0;
    if (k == 1) {
        memcpy(out[0] + at, src, sizeof(t_sample) * (size_t)count);
        return;
    }
#if PD_FLOATSIZE == 32 && TRENDER_SSE2
    if (k == 2) {
        /* the shuffles move bits only */
        t_sample* l = out[0] + at;
        t_sample* r = out[1] + at;
        for (; j + 4 <= count; j += 4) {
            __m128 a = _mm_loadu_ps((const float*)(const void*)(src + 8 * (size_t)j));
            __m128 b = _mm_loadu_ps((const float*)(const void*)(src + 8 * (size_t)j + 16));
            _mm_storeu_ps(l + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(r + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
#endif
    for (int c = 0; c < k; ++c) {
        const char* p = src + frame * (size_t)j + sizeof(t_sample) * (size_t)c;
        t_sample* dst = out[c] + at;
        for (int m = j; m < count; ++m, p += frame) memcpy(dst + m, p, sizeof(t_sample));
    }
}

static t_int* trender_in_perform(t_int* w)
{
    t_trender_in* x = (t_trender_in*)w[1];
    int n = (int)w[2];
    const size_t frame = sizeof(t_sample) * (size_t)x->channels;
    int i = 0;
    while (i < n && x->ring.base && !x->at_end) {
        if (!x->have_slot) {
            uint32_t bytes;
            /* before waiting for the next slot, the emptied ones go back */
            if (x->freed.count && !trender_ready(x->ring.data_fd))
                trender_batch_flush(&x->freed, x->ring.free_fd);
            if (!trender_token_read(x->ring.data_fd, &bytes) || bytes == 0 ||
                bytes > x->ring.slot_bytes) {
                x->at_end = 1;
                break;
            }
            x->fill = bytes - bytes % frame;
            x->pos = 0;
            x->have_slot = 1;
        }
        size_t left = (x->fill - x->pos) / frame;
        int take = left < (size_t)(n - i) ? (int)left : n - i;
        trender_in_deinterleave(x->out, x->channels, i, take,
                                x->ring.base + (size_t)x->slot * x->ring.slot_bytes + x->pos);
        x->pos += frame * (size_t)take;
        i += take;
        if (x->pos < x->fill) {
            /* the next block's samples, written by another process on another
               processor: asked for now, they come while the objects compute */
            const char* next = x->ring.base + (size_t)x->slot * x->ring.slot_bytes + x->pos;
            size_t ahead =
                frame * (size_t)n < x->fill - x->pos ? frame * (size_t)n : x->fill - x->pos;
            for (size_t b = 0; b < ahead; b += 64) __builtin_prefetch(next + b, 0, 3);
        }
        if (x->pos >= x->fill) {
            trender_batch_add(&x->freed, x->ring.free_fd, (uint32_t)x->slot);
            x->slot = (x->slot + 1) % x->ring.slots;
            x->have_slot = 0;
        }
    }
    for (int c = 0; c < x->channels; ++c)
        for (int j = i; j < n; ++j) x->out[c][j] = 0;
    return w + 3;
}

static void trender_in_dsp(t_trender_in* x, t_signal** sp)
{
    for (int c = 0; c < x->channels; ++c) x->out[c] = sp[c]->s_vec;
    dsp_add(trender_in_perform, 2, x, (t_int)sp[0]->s_n);
}

static void trender_in_open(t_trender_in* x, t_symbol* path, t_floatarg slots,
                            t_floatarg slot_bytes, t_floatarg data_fd, t_floatarg free_fd)
{
    trender_ring_unmap(&x->ring);
    x->slot = x->have_slot = x->at_end = 0;
    x->fill = x->pos = 0;
    if (slots < 1 || slot_bytes < 1) {
        pd_error(x, "trender_in~: open RING SLOTS SLOT_BYTES DATA_FD FREE_FD");
        return;
    }
    int e = trender_ring_map(&x->ring, path->s_name, (int)slots, (size_t)slot_bytes, (int)data_fd,
                             (int)free_fd);
    trender_batch_clear(&x->freed, (int)slots);
    if (e) pd_error(x, "trender_in~: %s: %s", path->s_name, strerror(e));
}

static void* trender_in_new(t_floatarg channels)
{
    t_trender_in* x = (t_trender_in*)pd_new(trender_in_class);
    x->channels = channels < 1 ? 1 : (int)channels;
    trender_ring_clear(&x->ring);
    trender_batch_clear(&x->freed, 1);
    x->slot = x->have_slot = x->at_end = 0;
    x->fill = x->pos = 0;
    x->out = (t_sample**)getbytes(sizeof(t_sample*) * (size_t)x->channels);
    for (int c = 0; c < x->channels; ++c) outlet_new(&x->obj, &s_signal);
    return x;
}

static void trender_in_free(t_trender_in* x)
{
    trender_ring_unmap(&x->ring);
    freebytes(x->out, sizeof(t_sample*) * (size_t)x->channels);
}

void trender_in_tilde_setup(void)
{
    trender_in_class =
        class_new(gensym("trender_in~"), (t_newmethod)(void (*)(void))trender_in_new,
                  (t_method)trender_in_free, sizeof(t_trender_in), CLASS_DEFAULT, A_DEFFLOAT, 0);
    class_addmethod(trender_in_class, (t_method)trender_in_dsp, gensym("dsp"), A_CANT, 0);
    class_addmethod(trender_in_class, (t_method)trender_in_open, gensym("open"), A_SYMBOL, A_FLOAT,
                    A_FLOAT, A_FLOAT, A_FLOAT, 0);
    post("trender_in~: %d-byte samples", (int)sizeof(t_sample));
}
