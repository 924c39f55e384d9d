// PdUI - the control registry: a flat list of every control a processor describes,
// each under a path formed from the labels of its enclosing boxes and its own label.
#pragma once
#include <cstdint>

#include "dsp.h"

// Control kind codes, in the order of the report selectors.
enum ControlKind : int32_t {
    kButton = 0,
    kToggleButton = 1,
    kCheckButton = 2,
    kVerticalSlider = 3,
    kHorizontalSlider = 4,
    kNumEntry = 5,
    kVerticalBargraph = 6,
    kHorizontalBargraph = 7,
};

struct control_element {
    int32_t kind;
    char* path;   // owned, always begins with "/"
    float* zone;  // the processor's value; owned by the processor
    float init, min, max, step;
};

// Path functions. Each returns a string from torvik_alloc (release it with
// torvik_release), or null when memory runs out.
//  mangle:   a label as one path component: letters and digits are kept, every run of
//            other characters between two of them becomes one "-", leading and
//            trailing runs are dropped. Bytes are classified as unsigned characters in
//            the C locale, so a byte above 127 is never a letter or digit.
//  normpath: "/" put in front, every run of "/" folded to one.
//  pathcat:  normpath(a + "/" + b), or of the non-empty one when the other is empty.
char* mangle(const char* label);
char* normpath(const char* path);
char* pathcat(const char* a, const char* b);

// Does selector `s` address the control at `path`? Its full path, the path without
// its leading "/", and every tail that starts right after a "/" match; an empty
// selector matches every control.
bool path_matches(const char* s, const char* path);

class PdUI : public UI {
public:
    PdUI();
    explicit PdUI(const char* name);
    ~PdUI() override;

    int32_t element_count;
    control_element* elements;
    char* current_path;

    void addButton(const char* label, float* zone) override;
    void addToggleButton(const char* label, float* zone) override;
    void addCheckButton(const char* label, float* zone) override;
    void addVerticalSlider(const char* label, float* zone, float init, float min, float max,
                           float step) override;
    void addHorizontalSlider(const char* label, float* zone, float init, float min, float max,
                             float step) override;
    void addNumEntry(const char* label, float* zone, float init, float min, float max,
                     float step) override;
    void addNumDisplay(const char*, float*, int) override {}
    void addTextDisplay(const char*, float*, const char*[], float, float) override {}
    void addHorizontalBargraph(const char* label, float* zone, float min, float max) override;
    void addVerticalBargraph(const char* label, float* zone, float min, float max) override;

    void openFrameBox(const char* label) override { openBox(label); }
    void openTabBox(const char* label) override { openBox(label); }
    void openHorizontalBox(const char* label) override { openBox(label); }
    void openVerticalBox(const char* label) override { openBox(label); }
    void closeBox() override;
    void run() override {}

private:
    void openBox(const char* label);
    void add(int32_t kind, const char* label, float* zone, float init, float min, float max,
             float step);
};
