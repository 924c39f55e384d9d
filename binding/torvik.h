// torvik - the host binding that turns one processor class into one Pd signal object.
//
// A processor source ends with one line that names its object and setup function:
//
//     TORVIK_OBJECT(Sieve, "Sieve~", Sieve_tilde_setup)
//
// The setup function is the library's only exported symbol (see cmake/torvik.cmake).
#pragma once

#include <new>

#include "dsp.h"

// Registers the object class for one processor and prints its channel line.
// `create` returns a fresh, uninitialised processor, or null when memory runs out.
void torvik_setup(const char* object_name, dsp* (*create)());

// One allocation of a processor class, released through its virtual destructor and
// torvik_release (binding/alloc.h).
dsp* torvik_allocate_processor(unsigned long size, dsp* (*construct)(void* memory));

#ifdef TORVIK_PROCESSOR_ONLY
// Host-free unit tests compile a processor source on its own, without the binding.
#define TORVIK_OBJECT(Processor, object_name, setup_function)
#else
#define TORVIK_OBJECT(Processor, object_name, setup_function)                                      \
    static dsp* torvik_construct_##Processor(void* memory) { return new (memory) Processor(); }    \
    static dsp* torvik_create_##Processor()                                                        \
    {                                                                                              \
        return torvik_allocate_processor(sizeof(Processor), torvik_construct_##Processor);         \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) void setup_function(void)                    \
    {                                                                                              \
        torvik_setup(object_name, torvik_create_##Processor);                                      \
    }
#endif
