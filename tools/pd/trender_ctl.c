/* trender_ctl - lets tools/render finish a patch in the Pd that has just reported its
   objects, so that one run of Pd both checks a chain and renders it.

   "wait FD" posts "trender_ctl: waiting, N-byte samples" (N = the host's sample size),
   reads FD to its end and, in the next tick of the scheduler (outside any loading),
   evaluates what it read as Pd messages, for example "pd-probe clear; pd open
   render.pd /dev/shm;". An empty text quits Pd. Offline use only: the wait blocks. */
#include <errno.h>
#include <unistd.h>

#include "m_pd.h"

static t_class* trender_ctl_class;

typedef struct {
    t_object obj;
    char* text;
    size_t size, used;
    t_clock* run;
} t_trender_ctl;

static void trender_ctl_quit(void)
{
    t_symbol* pd = gensym("pd");
    if (pd->s_thing) pd_typedmess(pd->s_thing, gensym("quit"), 0, 0);
}

static void trender_ctl_run(t_trender_ctl* x)
{
    if (x->used == 0) {
        trender_ctl_quit();
        return;
    }
    t_binbuf* b = binbuf_new();
    binbuf_text(b, x->text, x->used);
    freebytes(x->text, x->size);
    x->text = NULL;
    x->size = x->used = 0;
    binbuf_eval(b, 0, 0, 0);
    binbuf_free(b);
}

static void trender_ctl_wait(t_trender_ctl* x, t_floatarg fd_arg)
{
    int fd = (int)fd_arg;
    post("trender_ctl: waiting, %d-byte samples", (int)sizeof(t_sample));
    if (x->text) freebytes(x->text, x->size);
    x->size = 4096;
    x->used = 0;
    x->text = (char*)getbytes(x->size);
    for (;;) {
        if (x->used == x->size) {
            x->text = (char*)resizebytes(x->text, x->size, 2 * x->size);
            x->size *= 2;
        }
        ssize_t r = read(fd, x->text + x->used, x->size - x->used);
        if (r > 0)
            x->used += (size_t)r;
        else if (r == 0 || errno != EINTR)
            break;
    }
    close(fd);
    clock_delay(x->run, 0);
}

static void* trender_ctl_new(void)
{
    t_trender_ctl* x = (t_trender_ctl*)pd_new(trender_ctl_class);
    x->text = NULL;
    x->size = x->used = 0;
    x->run = clock_new(x, (t_method)trender_ctl_run);
    return x;
}

static void trender_ctl_free(t_trender_ctl* x)
{
    if (x->text) freebytes(x->text, x->size);
    clock_free(x->run);
}

void trender_ctl_setup(void)
{
    trender_ctl_class =
        class_new(gensym("trender_ctl"), (t_newmethod)(void (*)(void))trender_ctl_new,
                  (t_method)trender_ctl_free, sizeof(t_trender_ctl), CLASS_DEFAULT, 0);
    class_addmethod(trender_ctl_class, (t_method)trender_ctl_wait, gensym("wait"), A_FLOAT, 0);
}
