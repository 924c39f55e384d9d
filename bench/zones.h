// A control surface that collects every control's zone by label, for benchmarks that
// set controls before or during a run.
#pragma once
#include <map>
#include <string>

#include "dsp.h"

// Collects every control's zone by label.
struct Zones : UI {
    std::map<std::string, float*> zone;
    void addButton(const char* l, float* z) override { zone[l] = z; }
    void addToggleButton(const char* l, float* z) override { zone[l] = z; }
    void addCheckButton(const char* l, float* z) override { zone[l] = z; }
    void addVerticalSlider(const char* l, float* z, float, float, float, float) override
    {
        zone[l] = z;
    }
    void addHorizontalSlider(const char* l, float* z, float, float, float, float) override
    {
        zone[l] = z;
    }
    void addNumEntry(const char* l, float* z, float, float, float, float) override { zone[l] = z; }
    void addNumDisplay(const char*, float*, int) override {}
    void addTextDisplay(const char*, float*, const char**, float, float) override {}
    void addHorizontalBargraph(const char*, float*, float, float) override {}
    void addVerticalBargraph(const char*, float*, float, float) override {}
    void openFrameBox(const char*) override {}
    void openTabBox(const char*) override {}
    void openHorizontalBox(const char*) override {}
    void openVerticalBox(const char*) override {}
    void closeBox() override {}
    void run() override {}
};
